#include "platform/db/file_bytes.h"

#include "platform/db/error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::db {

namespace {

std::string reason(int error) {
    return std::strerror(error);
}

// Closes the descriptor when it leaves scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the result, so a failed flush at close is not lost.
    int release() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

} // namespace

Bytes readFileBytes(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        throw Error("Cannot open file \"" + path.string() + "\". " + reason(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) == 0 && S_ISDIR(info.st_mode))
        throw Error("Cannot open file \"" + path.string() + "\". " + reason(EISDIR));
    Bytes bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Error("Cannot read file \"" + path.string() + "\". " + reason(errno));
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

void writeFileBytes(const std::filesystem::path& path, const Bytes& bytes) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0)
        throw Error("Cannot create file \"" + path.string() + "\". " + reason(errno));
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Error("Cannot write file \"" + path.string() + "\". " + reason(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    if (file.release() != 0)
        throw Error("Cannot write file \"" + path.string() + "\". " + reason(errno));
}

} // namespace platform::db
