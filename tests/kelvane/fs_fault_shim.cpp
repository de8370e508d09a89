// A test-only LD_PRELOAD library that stands in for a crash or a failing disk at one exact
// step of what a program does to a folder. It counts the rename() calls whose destination lies
// inside FS_FAULT_DIR (but not inside FS_FAULT_SKIP): every file that the updater puts into
// place (the journal, each backup, each copy) ends in one such rename. At the FS_FAULT_AT-th
// one it acts as FS_FAULT_ACTION says:
//
//   kill-after   the rename happens, then the process is killed with SIGKILL
//   kill-before  the process is killed with SIGKILL instead of renaming
//   fail         the rename fails with errno FS_FAULT_ERRNO (default EIO)
//
// Without FS_FAULT_AT it only counts. With FS_FAULT_LOG each counted destination is appended
// to that file, one line each, so that a test can see which step has which number.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace {

long counted = 0;

bool startsWith(const char* text, const char* prefix) {
    return prefix != nullptr && *prefix != '\0' &&
           std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void logDestination(const char* path) {
    const char* log = std::getenv("FS_FAULT_LOG");
    if (log == nullptr || *log == '\0')
        return;
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char line[4096];
    const int length = std::snprintf(line, sizeof line, "%ld %s\n", counted, path);
    if (length > 0 && static_cast<size_t>(length) < sizeof line)
        (void)!::write(fd, line, static_cast<size_t>(length));
    ::close(fd);
}

} // namespace

extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const Rename realRename = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));

    if (to == nullptr || !startsWith(to, std::getenv("FS_FAULT_DIR")) ||
        startsWith(to, std::getenv("FS_FAULT_SKIP")))
        return realRename(from, to);

    ++counted;
    logDestination(to);
    const char* at = std::getenv("FS_FAULT_AT");
    if (at == nullptr || std::atol(at) != counted)
        return realRename(from, to);

    const std::string_view action =
        std::getenv("FS_FAULT_ACTION") ? std::getenv("FS_FAULT_ACTION") : "";
    if (action == "kill-before")
        std::raise(SIGKILL);
    if (action == "fail") {
        const char* number = std::getenv("FS_FAULT_ERRNO");
        errno = number != nullptr ? std::atoi(number) : EIO;
        return -1;
    }
    const int result = realRename(from, to);
    std::raise(SIGKILL);
    return result;
}
