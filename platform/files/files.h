// File operations that report success or failure and never throw, and path helpers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Copies a file over an existing one or to a new name. The bytes go to a temporary file beside
// the target, which is flushed to disk and renamed over the target. An existing target keeps
// its permission bits; a new one takes the source's.
bool copyFile(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// Writes bytes as the whole content of a file, in the same way as copyFile.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view content);

bool fileExists(const std::filesystem::path& path);   // exists and is not a folder
bool folderExists(const std::filesystem::path& path); // exists and is a folder

// Creates the folder and any missing parents; true when the folder exists afterwards.
bool createFolder(const std::filesystem::path& path);
// Deletes a file (never a folder); true when it was deleted.
bool deleteFile(const std::filesystem::path& path);
// Removes a folder only when it is empty; true when it was removed.
bool removeEmptyFolder(const std::filesystem::path& path);

// A name from the update server or the configuration with every `\` turned into `/`.
std::string withSlashes(std::string_view name);

// folder + name, where name may use `\` or `/` between folders. Each segment of the result
// that does not exist with its exact spelling is matched against the entries of its parent
// folder without regard to ASCII letter case (the alphabetically first match wins); from the
// first segment that matches nothing, the rest is kept as given. So with a folder "update"
// present, ("/app", "Update/A.EXE") gives "/app/update/a.exe" when that file exists, and
// "/app/update/A.EXE" when it does not.
std::filesystem::path resolveCaseInsensitive(const std::filesystem::path& folder,
                                             std::string_view name);

// The folder holding the running executable, with a trailing '/'; empty when unknown.
std::string executableFolder();

} // namespace platform
