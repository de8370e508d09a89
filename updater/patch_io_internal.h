// The two ends of a patch's apply: the installed file it reads from (mapped whole for a zstd
// patch, read piece by piece for the bsdiff methods) and the rebuilt file it writes, hashed on
// the way out so that it need not be read again; and what the bsdiff readers share: one zstd
// frame of the patch read as its bytes are asked for.
#pragma once

#include "platform/files/unique_fd.h"
#include "updater/file_digest.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <zstd.h>

namespace kelvane {

// Raises PatchError with what failed and the text of the current errno.
[[noreturn]] void failPatchWithErrno(const std::string& what);

// Frees a zstd decoder, for std::unique_ptr.
struct ZstdDecoderFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// The unsigned little-endian number in bytes[0..8).
uint64_t LittleEndian64(const unsigned char* bytes);

// One zstd frame at [offset, offset + length) of the open patch `fd`, decoded as its bytes are
// asked for. The frame's window may be at most 2^maxWindowLog bytes (the decoder refuses
// more, which bounds its memory); its input buffer is no larger than the frame. `name` names
// the stream in reasons. Raises PatchError.
class ZstdFrameReader {
public:
    ZstdFrameReader(int fd, int64_t offset, int64_t length, std::string name, int maxWindowLog);

    // Fills `out` with up to `size` bytes and returns how many: fewer only where the frame ends.
    size_t readUpTo(char* out, size_t size);
    // Fills `out` with `size` bytes; raises when the frame ends before.
    void read(char* out, size_t size);
    // Raises unless the frame has ended with the last byte read and fills its part of the patch.
    void expectEnd();

private:
    void check(size_t code) const;
    // The next piece of the frame's part of the patch; an empty one at its end.
    void refill();

    int fd_;
    int64_t next_;
    int64_t end_;
    std::string name_;
    std::unique_ptr<ZSTD_DCtx, ZstdDecoderFree> context_;
    size_t inputBytes_;
    std::unique_ptr<char[]> input_; // not zero-filled, and no larger than the frame
    ZSTD_inBuffer in_{nullptr, 0, 0};
    bool frameEnded_ = false;
};

// The installed file, mapped read-only for as long as the object lives. Raises PatchError.
class MappedBase {
public:
    explicit MappedBase(const std::filesystem::path& path);
    ~MappedBase();
    MappedBase(const MappedBase&) = delete;
    MappedBase& operator=(const MappedBase&) = delete;

    std::string_view bytes() const { return {data_, size_}; }

private:
    const char* data_ = "";
    size_t size_ = 0;
    bool mapped_ = false;
};

// The installed file, read piece by piece where a patch's steps ask for it (pread): nothing is
// mapped, so only the pieces in use take memory. Raises PatchError.
class BaseFile {
public:
    explicit BaseFile(const std::filesystem::path& path);

    int64_t size() const { return size_; }
    // Reads bytes [at, at + size) of the file into `out`; raises when the file gives fewer (it
    // changed while it was read).
    void read(int64_t at, unsigned char* out, size_t size) const;

private:
    std::string path_;
    platform::UniqueFd fd_;
    int64_t size_ = 0;
};

// The rebuilt file: created new at `path` (what stood there is replaced; a link is never
// written through), written in large pieces and hashed as it goes. Unless finish() succeeds,
// the file is removed when the object goes. Raises PatchError.
class RebuiltFile {
public:
    explicit RebuiltFile(const std::filesystem::path& path);
    ~RebuiltFile();
    RebuiltFile(const RebuiltFile&) = delete;
    RebuiltFile& operator=(const RebuiltFile&) = delete;

    void append(std::string_view bytes);
    // A buffer of `size` bytes to fill and then pass to commit(size); at most kBufferBytes.
    char* reserve(size_t size);
    void commit(size_t size);
    int64_t written() const { return written_; }
    // How many bytes reserve() gives before it writes the buffer out: at least 1.
    size_t room() const { return kBufferBytes - buffered_; }
    // Writes what is buffered and closes the file; returns the lower-case hex SHA-256 of it.
    std::string finish();

    // Small on purpose: every page of it costs a page fault in a short-lived program, and the
    // hash and the write take it while it is in the cache.
    static constexpr size_t kBufferBytes = size_t{32} << 10;

private:
    void flush();

    std::string path_;
    platform::UniqueFd fd_;
    std::unique_ptr<char[]> buffer_; // not zero-filled: a small file touches only what it uses
    size_t buffered_ = 0;
    int64_t written_ = 0;
    Sha256Stream hash_;
    bool finished_ = false;
};

} // namespace kelvane
