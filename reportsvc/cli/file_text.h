// Reading a small file whole, for the password file and the captured messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dorvik::cli {

// The bytes of the file from `offset` to its end, or nullopt when it cannot be read.
std::optional<std::string> readFileText(const std::string& path, std::uintmax_t offset = 0);

} // namespace dorvik::cli
