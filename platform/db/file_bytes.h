// Whole-file reads and writes for blob content: the memory stream of a template file and
// a blob written out to a file.
#pragma once

#include "platform/db/value.h"

#include <filesystem>

namespace platform::db {

// The whole content of a file. Throws db::Error when it cannot be opened or read.
Bytes readFileBytes(const std::filesystem::path& path);

// Creates the file or empties an existing one, then writes the bytes (none gives an empty
// file). Throws db::Error when the file cannot be created or written.
void writeFileBytes(const std::filesystem::path& path, const Bytes& bytes);

} // namespace platform::db
