/*
 * Supplies the input and output ends of applying a patch: compressed streams and the installed
 * file are read on demand, and the rebuilt file is buffered, hashed and written. The reads of a
 * patch stream and of BaseFile use pread with their own offsets, so several frame readers can
 * share one descriptor. A stream is read to its planned length and then checked with expectEnd;
 * the output is kept only after finish. Failures found here are raised as PatchError.
 */
#include "platform/files/files.h"
#include "updater/delta_patch.h"
#include "updater/patch_io_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvane {

// Call it directly after the failed system call, before anything else can change errno.
void failPatchWithErrno(const std::string& what) {
    throw PatchError(what + ": " + std::strerror(errno));
}

// Works from the highest byte down, so the host's byte order does not matter: bytes 1, 2 and six
// zeros give 2 * 256 + 1 = 513.
uint64_t LittleEndian64(const unsigned char* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// The lower clamp of 1 keeps the buffer size valid for a length of zero or less; a 300-byte frame
// gets a 300-byte buffer. inputBytes_ must stay declared before input_, whose allocation uses it.
ZstdFrameReader::ZstdFrameReader(int fd, int64_t offset, int64_t length, std::string name,
                                 int maxWindowLog)
    : fd_(fd), next_(offset), end_(offset + length), name_(std::move(name)),
      context_(ZSTD_createDCtx()), inputBytes_(static_cast<size_t>(std::clamp<int64_t>(
                                       length, 1, static_cast<int64_t>(ZSTD_DStreamInSize())))),
      input_(std::make_unique_for_overwrite<char[]>(inputBytes_)) {
    if (!context_)
        throw PatchError("no memory for the patch's decoder");
    check(ZSTD_DCtx_setParameter(context_.get(), ZSTD_d_windowLogMax, maxWindowLog));
}

size_t ZstdFrameReader::readUpTo(char* out, size_t size) {
    size_t got = 0;
    while (got < size && !frameEnded_) {
        // An empty refill is not an error yet, since the decoder may still hold output that did
        // not fit into the previous call.
        if (in_.pos == in_.size)
            refill();
        ZSTD_outBuffer decoded{out + got, size - got, 0};
        const size_t before = in_.pos;
        const size_t left = ZSTD_decompressStream(context_.get(), &decoded, &in_);
        check(left);
        got += decoded.pos;
        // Zero means that the frame is fully decoded and flushed. Otherwise, a call that produced
        // nothing, consumed nothing and had an empty piece cannot advance any more, so the frame
        // was cut off.
        if (left == 0)
            frameEnded_ = true;
        else if (decoded.pos == 0 && in_.pos == before && in_.size == 0)
            throw PatchError("the patch's " + name_ + " stream ends early");
    }
    return got;
}

void ZstdFrameReader::read(char* out, size_t size) {
    if (readUpTo(out, size) != size)
        throw PatchError("the patch's " + name_ + " stream is shorter than its steps");
}

void ZstdFrameReader::expectEnd() {
    // Asking for one more byte also makes the decoder process what remains of the frame after its
    // last content byte, which a read of the exact size may have left pending.
    char extra = 0;
    if (readUpTo(&extra, 1) != 0)
        throw PatchError("the patch's " + name_ + " stream is longer than its steps");
    if (in_.pos != in_.size || next_ != end_)
        throw PatchError("the patch has data after its " + name_ + " stream");
}

void ZstdFrameReader::check(size_t code) const {
    if (ZSTD_isError(code))
        throw PatchError("the patch's " + name_ +
                         " stream does not decode: " + ZSTD_getErrorName(code));
}

// Overwrites the current piece, so it may run only when in_ is used up. At the end of the range
// wanted is 0 and in_ gets size 0, which readUpTo uses to recognise a cut-off frame.
void ZstdFrameReader::refill() {
    const auto wanted =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(inputBytes_), end_ - next_));
    ssize_t got = 0;
    do {
        got = ::pread(fd_, input_.get(), wanted, next_);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        failPatchWithErrno("cannot read the patch");
    if (static_cast<size_t>(got) != wanted)
        throw PatchError("the patch is shorter than its header says");
    next_ += got;
    in_ = ZSTD_inBuffer{input_.get(), static_cast<size_t>(got), 0};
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
    // mmap rejects a length of zero. data_ keeps pointing at the empty literal, so bytes() is
    // still valid, and mapped_ stays false so that the destructor does not unmap it.
    if (info.st_size == 0)
        return; // nothing to map
    // The mapping outlives the descriptor, which closes when the constructor returns.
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

BaseFile::BaseFile(const std::filesystem::path& path)
    : path_(path.string()), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (!fd_.valid())
        failPatchWithErrno("cannot read the installed " + path_);
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0)
        failPatchWithErrno("cannot read the installed " + path_);
    if (!S_ISREG(info.st_mode))
        throw PatchError("the installed " + path_ + " is not a file");
    size_ = static_cast<int64_t>(info.st_size);
}

// pread may return fewer bytes than asked: if 60 of 100 arrive, the next round reads 40 at at +
// 60. Zero bytes before the range is complete means that the file ends there.
void BaseFile::read(int64_t at, unsigned char* out, size_t size) const {
    while (size > 0) {
        const ssize_t got = ::pread(fd_.get(), out, size, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failPatchWithErrno("cannot read the installed " + path_);
        if (got == 0)
            throw PatchError("the installed " + path_ + " became shorter while it was read");
        out += got;
        at += got;
        size -= static_cast<size_t>(got);
    }
}

RebuiltFile::RebuiltFile(const std::filesystem::path& path)
    : path_(path.string()), buffer_(std::make_unique_for_overwrite<char[]>(kBufferBytes)) {
    // unlink removes a link itself, not its target. O_EXCL then makes the open fail if something
    // has appeared at the path in the meantime.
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

// Bytes beyond the buffer go out in rounds: 40 KiB into an empty buffer writes 32 KiB and leaves 8
// KiB pending. commit empties a full buffer, so each round has room for at least one byte.
void RebuiltFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        const size_t piece = std::min(bytes.size(), kBufferBytes - buffered_);
        std::memcpy(buffer_.get() + buffered_, bytes.data(), piece);
        commit(piece);
        bytes.remove_prefix(piece);
    }
}

// With 30 KiB pending, reserving 4 KiB writes the 30 KiB out first and returns the start of the
// buffer. The space is contiguous, and commit must follow before other output is added.
char* RebuiltFile::reserve(size_t size) {
    if (buffered_ + size > kBufferBytes)
        flush();
    return buffer_.get() + buffered_;
}

void RebuiltFile::commit(size_t size) {
    buffered_ += size;
    // Counts bytes when they are committed, so written() includes those still in the buffer.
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
    // Some write errors surface only at close. finished_ is set after it, so a failure here still
    // lets the destructor remove the file.
    if (!fd_.close())
        failPatchWithErrno("cannot close " + path_);
    finished_ = true;
    return hash_.hexDigest();
}

} // namespace kelvane
