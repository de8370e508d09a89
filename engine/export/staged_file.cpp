#include "engine/export/staged_file.h"

#include "engine/core/error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace engine::export_detail {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw Error(ErrorKind::Io, what + " " + path.string() + ": " + std::strerror(error));
}

} // namespace

StagedFile::StagedFile(std::filesystem::path target) : target_(std::move(target)) {
    if (target_.filename().empty())
        throw Error(ErrorKind::Io, "no file name in " + target_.string());
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = target_;
        std::string name = ".";
        name += target_.filename().string();
        name += '.';
        name += std::to_string(random() % 1000000000u);
        name += ".tmp";
        candidate.replace_filename(name);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            temp_ = std::move(candidate);
            buffer_.reserve(kBufferSize);
            return;
        }
        if (errno != EEXIST)
            fail("cannot create a file beside", target_, errno);
    }
    fail("cannot create a file beside", target_, EEXIST);
}

StagedFile::~StagedFile() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_ && !temp_.empty())
        ::unlink(temp_.c_str());
}

void StagedFile::write(std::string_view bytes) {
    if (fd_ < 0)
        throw Error(ErrorKind::Io, "write after close: " + target_.string());
    buffer_.append(bytes);
    if (buffer_.size() >= kBufferSize)
        flush();
}

void StagedFile::flush() {
    std::size_t written = 0;
    while (written < buffer_.size()) {
        const ssize_t result = ::write(fd_, buffer_.data() + written, buffer_.size() - written);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write", target_, errno);
        }
        written += static_cast<std::size_t>(result);
    }
    buffer_.clear();
}

void StagedFile::closeForWriting() {
    if (fd_ < 0)
        return;
    flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        fail("cannot write", target_, errno);
}

void StagedFile::commit() {
    closeForWriting();
    // Another writer may have written through its own handle: sync through a fresh one.
    const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("cannot reopen the new", target_, errno);
    const bool synced = ::fsync(fd) == 0;
    const int syncError = errno;
    ::close(fd);
    if (!synced)
        fail("cannot sync", target_, syncError);
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        fail("cannot replace", target_, errno);
    committed_ = true;
}

StagedFile& StagedFiles::add(const std::filesystem::path& target) {
    files_.push_back(std::make_unique<StagedFile>(target));
    return *files_.back();
}

void StagedFiles::commitAll() {
    for (auto& file : files_)
        file->closeForWriting();
    for (auto& file : files_)
        file->commit();
}

std::filesystem::path numberedPath(const std::filesystem::path& first, std::size_t pageIndex) {
    if (pageIndex == 0)
        return first;
    std::filesystem::path numbered = first;
    numbered.replace_filename(first.stem().string() + "_" + std::to_string(pageIndex + 1) +
                              first.extension().string());
    return numbered;
}

} // namespace engine::export_detail
