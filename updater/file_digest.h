// SHA-256 of a file, for checking downloaded files against the file list.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kelvane {

// Lower-case hex SHA-256 of the file's bytes, or nothing when it cannot be read.
std::optional<std::string> Sha256OfFile(const std::filesystem::path& path);

} // namespace kelvane
