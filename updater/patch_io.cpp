#include "platform/files/files.h"
#include "updater/delta_patch.h"
#include "updater/patch_io_internal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvane {

void failPatchWithErrno(const std::string& what) {
    throw PatchError(what + ": " + std::strerror(errno));
}

MappedBase::MappedBase(const std::filesystem::path& path) {
    platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        failPatchWithErrno("cannot read the installed " + path.string());
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        failPatchWithErrno("cannot read the installed " + path.string());
    if (!S_ISREG(info.st_mode))
        throw PatchError("the installed " + path.string() + " is not a file");
    if (info.st_size == 0)
        return; // nothing to map
    void* data =
        ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (data == MAP_FAILED)
        failPatchWithErrno("cannot map the installed " + path.string());
    data_ = static_cast<const char*>(data);
    size_ = static_cast<size_t>(info.st_size);
    mapped_ = true;
}

MappedBase::~MappedBase() {
    if (mapped_)
        ::munmap(const_cast<char*>(data_), size_);
}

RebuiltFile::RebuiltFile(const std::filesystem::path& path)
    : path_(path.string()), buffer_(std::make_unique_for_overwrite<char[]>(kBufferBytes)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        failPatchWithErrno("cannot replace " + path_);
    fd_ = platform::UniqueFd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd_.valid())
        failPatchWithErrno("cannot create " + path_);
}

RebuiltFile::~RebuiltFile() {
    if (!finished_) {
        fd_ = platform::UniqueFd();
        ::unlink(path_.c_str());
    }
}

void RebuiltFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        const size_t piece = std::min(bytes.size(), kBufferBytes - buffered_);
        std::memcpy(buffer_.get() + buffered_, bytes.data(), piece);
        commit(piece);
        bytes.remove_prefix(piece);
    }
}

char* RebuiltFile::reserve(size_t size) {
    if (buffered_ + size > kBufferBytes)
        flush();
    return buffer_.get() + buffered_;
}

void RebuiltFile::commit(size_t size) {
    buffered_ += size;
    written_ += static_cast<int64_t>(size);
    if (buffered_ == kBufferBytes)
        flush();
}

void RebuiltFile::flush() {
    const std::string_view pending(buffer_.get(), buffered_);
    hash_.add(pending);
    if (!platform::writeAll(fd_.get(), pending))
        failPatchWithErrno("cannot write " + path_);
    buffered_ = 0;
}

std::string RebuiltFile::finish() {
    flush();
    if (!fd_.close())
        failPatchWithErrno("cannot close " + path_);
    finished_ = true;
    return hash_.hexDigest();
}

} // namespace kelvane
