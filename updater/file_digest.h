// SHA-256 of a file or of bytes as they stream past, for checking downloaded and rebuilt files
// against the file list.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

// SHA-256 of bytes given piece by piece (OpenSSL's EVP digest, which uses the processor's
// SHA instructions where there are any).
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void add(std::string_view bytes);
    // Lower-case hex of what was added; the stream takes nothing more afterwards.
    std::string hexDigest();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// Lower-case hex SHA-256 of the file's bytes, or nothing when it cannot be read.
std::optional<std::string> Sha256OfFile(const std::filesystem::path& path);

// True for the form the file list gives a SHA-256 in: 64 lower-case hex digits.
bool IsSha256Hex(std::string_view text);

} // namespace kelvane
