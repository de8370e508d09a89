// A test-only LD_PRELOAD library that stands in for a crash or a failing disk at one exact
// step of what a program does to a folder. It counts the steps whose path lies inside
// FS_FAULT_DIR (but not inside FS_FAULT_SKIP). Which calls are steps, FS_FAULT_STEPS says:
//
//   renames (default)  rename(): every file that the updater puts into place (the journal,
//                      each backup, each copy, tavu.ini) ends in one such rename
//   all                every call that changes the folder: rename, unlink, rmdir, mkdir, an
//                      open that may create a file, and each write into a file; counting starts
//                      at the first such call whose path contains FS_FAULT_ARM, so that the
//                      steps of the downloads before the install are not counted
//
// At the FS_FAULT_AT-th step it acts as FS_FAULT_ACTION says:
//
//   kill-after   the step happens, then the process is killed with SIGKILL
//   kill-before  the process is killed with SIGKILL instead of the step
//   fail         the step fails with errno FS_FAULT_ERRNO (default EIO)
//
// Without FS_FAULT_AT it only counts. With FS_FAULT_LOG each counted step is appended to that
// file as "<number> <call> <path>", one line each, so that a test can see which step has which
// number. Since every call that changes the folder is a step, the folder as a kill before step
// n leaves it is the folder as a kill after step n - 1 leaves it.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

long counted = 0;
bool armed = false;
thread_local bool inside = false; // the shim's own calls are never steps

template <typename Function> Function real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool allSteps() {
    const char* steps = setting("FS_FAULT_STEPS");
    return steps != nullptr && std::string_view(steps) == "all";
}

bool startsWith(std::string_view text, const char* prefix) {
    return prefix != nullptr && text.starts_with(prefix);
}

// The absolute path of a name relative to a folder handle (or the working folder).
std::string absolute(int folder, const char* path) {
    if (path == nullptr)
        return {};
    if (path[0] == '/')
        return path;
    char base[4096];
    ssize_t length = -1;
    if (folder == AT_FDCWD) {
        if (::getcwd(base, sizeof base) != nullptr)
            length = static_cast<ssize_t>(std::strlen(base));
    } else {
        const std::string link = "/proc/self/fd/" + std::to_string(folder);
        length = ::readlink(link.c_str(), base, sizeof base - 1);
    }
    if (length < 0)
        return path;
    return std::string(base, static_cast<size_t>(length)) + "/" + path;
}

std::string pathOfDescriptor(int fd) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

void logStep(const char* call, const std::string& path) {
    const char* log = setting("FS_FAULT_LOG");
    if (log == nullptr)
        return;
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string line = std::to_string(counted) + " " + call + " " + path + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

enum class Verdict { Proceed, KillAfter, Fail };

// Counts the step when it is one and says what to do with it; kills before it when told so.
Verdict step(const char* call, const std::string& path) {
    if (inside || !startsWith(path, setting("FS_FAULT_DIR")) ||
        startsWith(path, setting("FS_FAULT_SKIP")))
        return Verdict::Proceed;
    if (allSteps() && !armed) {
        const char* arm = setting("FS_FAULT_ARM");
        if (arm == nullptr || path.find(arm) == std::string::npos)
            return Verdict::Proceed;
        armed = true;
    }
    inside = true;
    ++counted;
    logStep(call, path);
    inside = false;
    const char* at = setting("FS_FAULT_AT");
    if (at == nullptr || std::atol(at) != counted)
        return Verdict::Proceed;
    const std::string_view action = setting("FS_FAULT_ACTION") ? setting("FS_FAULT_ACTION") : "";
    if (action == "kill-before")
        std::raise(SIGKILL);
    if (action == "fail") {
        const char* number = setting("FS_FAULT_ERRNO");
        errno = number != nullptr ? std::atoi(number) : EIO;
        return Verdict::Fail;
    }
    return Verdict::KillAfter;
}

// Runs the call as the verdict on its step says.
template <typename Call> auto perform(Verdict verdict, Call call) -> decltype(call()) {
    if (verdict == Verdict::Fail)
        return -1;
    auto result = call();
    if (verdict == Verdict::KillAfter)
        std::raise(SIGKILL);
    return result;
}

Verdict pathStep(const char* call, int folder, const char* path) {
    return allSteps() ? step(call, absolute(folder, path)) : Verdict::Proceed;
}

bool mayCreate(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TRUNC) != 0;
}

// An open that may create or empty a file is a step; any other open is not.
template <typename Open> int openAsStep(int folder, const char* path, int flags, Open open) {
    return perform(mayCreate(flags) ? pathStep("open", folder, path) : Verdict::Proceed, open);
}

} // namespace

extern "C" {

int rename(const char* from, const char* to) {
    static const auto realRename = real<int (*)(const char*, const char*)>("rename");
    return perform(step("rename", absolute(AT_FDCWD, to)), [&] { return realRename(from, to); });
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    static const auto realRenameat = real<int (*)(int, const char*, int, const char*)>("renameat");
    return perform(step("rename", absolute(toFolder, to)),
                   [&] { return realRenameat(fromFolder, from, toFolder, to); });
}

int unlink(const char* path) {
    static const auto realUnlink = real<int (*)(const char*)>("unlink");
    return perform(pathStep("unlink", AT_FDCWD, path), [&] { return realUnlink(path); });
}

int unlinkat(int folder, const char* path, int flags) {
    static const auto realUnlinkat = real<int (*)(int, const char*, int)>("unlinkat");
    return perform(pathStep("unlink", folder, path),
                   [&] { return realUnlinkat(folder, path, flags); });
}

int rmdir(const char* path) {
    static const auto realRmdir = real<int (*)(const char*)>("rmdir");
    return perform(pathStep("rmdir", AT_FDCWD, path), [&] { return realRmdir(path); });
}

int mkdir(const char* path, mode_t mode) {
    static const auto realMkdir = real<int (*)(const char*, mode_t)>("mkdir");
    return perform(pathStep("mkdir", AT_FDCWD, path), [&] { return realMkdir(path, mode); });
}

// The mode argument of an open that may create a file (its last, optional argument).
#define TAVORA_SHIM_MODE(flags)                                                                    \
    mode_t mode = 0;                                                                               \
    if (((flags)&O_CREAT) != 0) {                                                                  \
        va_list arguments;                                                                         \
        va_start(arguments, flags);                                                                \
        mode = va_arg(arguments, mode_t);                                                          \
        va_end(arguments);                                                                         \
    }

int open(const char* path, int flags, ...) {
    static const auto realOpen = real<int (*)(const char*, int, ...)>("open");
    TAVORA_SHIM_MODE(flags)
    return openAsStep(AT_FDCWD, path, flags, [&] { return realOpen(path, flags, mode); });
}

int open64(const char* path, int flags, ...) {
    static const auto realOpen = real<int (*)(const char*, int, ...)>("open64");
    TAVORA_SHIM_MODE(flags)
    return openAsStep(AT_FDCWD, path, flags, [&] { return realOpen(path, flags, mode); });
}

int openat(int folder, const char* path, int flags, ...) {
    static const auto realOpen = real<int (*)(int, const char*, int, ...)>("openat");
    TAVORA_SHIM_MODE(flags)
    return openAsStep(folder, path, flags, [&] { return realOpen(folder, path, flags, mode); });
}

int openat64(int folder, const char* path, int flags, ...) {
    static const auto realOpen = real<int (*)(int, const char*, int, ...)>("openat64");
    TAVORA_SHIM_MODE(flags)
    return openAsStep(folder, path, flags, [&] { return realOpen(folder, path, flags, mode); });
}

ssize_t write(int fd, const void* data, size_t size) {
    static const auto realWrite = real<ssize_t (*)(int, const void*, size_t)>("write");
    // Only files of an armed count are steps: before that, nothing written matters here.
    const Verdict verdict =
        allSteps() && armed && !inside ? step("write", pathOfDescriptor(fd)) : Verdict::Proceed;
    return perform(verdict, [&] { return realWrite(fd, data, size); });
}

} // extern "C"
