// Checks on the file names that the server's file list gives, before any is used as a path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvane {

// A name may be used as a path below a folder only when it is not empty, is not absolute
// (no leading `/` or `\`, no drive letter such as "C:"), has no ".." segment, no control
// character, and does not end in a separator. Returns the reason for a refused name, or an
// empty text for a usable one.
std::string ProblemWithListedName(std::string_view name);

// True when folder + name, resolved as the updater resolves names (letter case, symbolic
// links of the existing part), lies strictly inside folder.
bool StaysInsideFolder(const std::filesystem::path& folder, std::string_view name);

// True when appDir + name, resolved the same way, is `folder` or lies inside it: a name that
// would reach into the updater's working folders (Update/, BackFile/).
bool ResolvesInto(const std::filesystem::path& appDir, std::string_view name,
                  const std::filesystem::path& folder);

} // namespace kelvane
