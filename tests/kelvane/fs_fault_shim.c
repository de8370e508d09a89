/* A test-only LD_PRELOAD library that stands in for a crash or a failing disk at one exact
 * step of what a program does to a folder. It counts the rename() calls whose destination lies
 * inside FS_FAULT_DIR (but not inside FS_FAULT_SKIP): every file that the updater puts into
 * place (the journal, each backup, each copy) ends in one such rename. At the FS_FAULT_AT-th
 * one it acts as FS_FAULT_ACTION says:
 *
 *   kill-after   the rename happens, then the process is killed with SIGKILL
 *   kill-before  the process is killed with SIGKILL instead of renaming
 *   fail         the rename fails with errno FS_FAULT_ERRNO (default EIO)
 *
 * Without FS_FAULT_AT it only counts. With FS_FAULT_LOG each counted destination is appended
 * to that file, one line each, so that a test can see which step has which number.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static long counted;

static int starts_with(const char* text, const char* prefix) {
    return prefix != NULL && *prefix != '\0' && strncmp(text, prefix, strlen(prefix)) == 0;
}

static void log_destination(const char* path) {
    const char* log = getenv("FS_FAULT_LOG");
    if (log == NULL || *log == '\0')
        return;
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char line[4096];
    int length = snprintf(line, sizeof line, "%ld %s\n", counted, path);
    if (length > 0 && (size_t)length < sizeof line && write(fd, line, (size_t)length) < 0)
        length = 0;
    close(fd);
}

int rename(const char* from, const char* to) {
    static int (*real_rename)(const char*, const char*);
    if (real_rename == NULL)
        real_rename = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");

    const char* dir = getenv("FS_FAULT_DIR");
    if (to == NULL || !starts_with(to, dir) || starts_with(to, getenv("FS_FAULT_SKIP")))
        return real_rename(from, to);

    ++counted;
    log_destination(to);
    const char* at = getenv("FS_FAULT_AT");
    if (at == NULL || atol(at) != counted)
        return real_rename(from, to);

    const char* action = getenv("FS_FAULT_ACTION");
    if (action != NULL && strcmp(action, "kill-before") == 0)
        raise(SIGKILL);
    if (action != NULL && strcmp(action, "fail") == 0) {
        const char* number = getenv("FS_FAULT_ERRNO");
        errno = number != NULL ? atoi(number) : EIO;
        return -1;
    }
    int result = real_rename(from, to);
    raise(SIGKILL);
    return result;
}
