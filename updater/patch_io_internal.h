// The two ends of a patch's apply: the installed file it reads from (mapped, not copied) and
// the rebuilt file it writes, hashed on the way out so that it need not be read again.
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
    // Writes what is buffered and closes the file; returns the lower-case hex SHA-256 of it.
    std::string finish();

    static constexpr size_t kBufferBytes = size_t{1} << 20;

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
