// SHA-256 of a file or of bytes as they stream past, for checking downloaded and rebuilt files
// against the file list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

// Which code computes a Sha256Stream: Fastest uses the processor's SHA instructions (x86-64
// SHA extensions) where it has them, else the portable code; Portable always uses the portable
// code (tests check both against the same digests).
enum class Sha256Engine { Fastest, Portable };

// SHA-256 of bytes given piece by piece (FIPS 180-4). Its own code, not a library's: it needs
// no set-up (OpenSSL's took milliseconds to load its configuration and providers), so that a
// short-lived program (kelvane_apply_patch) pays no more for it than the updater that runs the
// same apply. With the processor's SHA instructions it is as fast as OpenSSL (over 1 GB/s a
// core); without them (older Intel processors) the portable code is about half as fast
// as OpenSSL's vector code.
class Sha256Stream {
public:
    explicit Sha256Stream(Sha256Engine engine = Sha256Engine::Fastest);

    void add(std::string_view bytes);
    // Lower-case hex of what was added; the stream takes nothing more afterwards.
    std::string hexDigest();

    // Whether Sha256Engine::Fastest uses the processor's SHA instructions on this machine.
    static bool ProcessorHasShaInstructions();

private:
    void compress(const unsigned char* blocks, size_t count);

    uint32_t state_[8];
    unsigned char pending_[64]; // the bytes of an unfinished block
    size_t pendingBytes_ = 0;
    uint64_t totalBytes_ = 0;
    bool instructions_ = false;
};

// Lower-case hex SHA-256 of the file's bytes, or nothing when it cannot be read.
std::optional<std::string> Sha256OfFile(const std::filesystem::path& path);

// True for the form the file list gives a SHA-256 in: 64 lower-case hex digits.
bool IsSha256Hex(std::string_view text);

} // namespace kelvane
