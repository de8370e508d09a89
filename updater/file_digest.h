// SHA-256 of a file, for checking downloaded files against the file list.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

// Lower-case hex SHA-256 of the file's bytes, or nothing when it cannot be read.
std::optional<std::string> Sha256OfFile(const std::filesystem::path& path);

// True for the form the file list gives a SHA-256 in: 64 lower-case hex digits.
bool IsSha256Hex(std::string_view text);

} // namespace kelvane
