// A library planted in a working folder under the name of a real one (libpq.so.5,
// libdorvik.so.1, ...). Loading it leaves a marker file in the working folder, which the tests
// look for.
#include <fcntl.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void markLoaded() {
    const int fd = ::open("planted-library-loaded", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

} // namespace
