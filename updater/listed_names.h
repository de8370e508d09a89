// Checks on the file names that the server's file list gives, before any is used as a path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvane {

// A name may be used as a path below a folder only when it is not empty, is not absolute
// (no leading `/` or `\`, no drive letter such as "C:"), has no empty, "." or ".." segment
// (so "a//b", ".\x" and "a/./b" are refused), no control character, and does not end in a
// separator. `\` and `/` are one separator. Returns the reason for a refused name, or an empty
// text for a usable one. A usable name is canonical: the folder names it passes through are
// exactly its segments, so every path the updater forms from it reads back the same.
std::string ProblemWithListedName(std::string_view name);

// The form in which two usable names that name one file are equal: `/` as the separator and
// ASCII letters in lower case ("Plugins\A.dll" and "plugins/a.DLL" give "plugins/a.dll").
std::string ListedNameKey(std::string_view name);

// True when folder + name, resolved as the updater resolves names (letter case, symbolic
// links of the existing part), lies strictly inside folder.
bool StaysInsideFolder(const std::filesystem::path& folder, std::string_view name);

// True when appDir + name, resolved the same way, is `folder` or lies inside it: a name that
// would reach into the updater's working folders (Update/, BackFile/).
bool ResolvesInto(const std::filesystem::path& appDir, std::string_view name,
                  const std::filesystem::path& folder);

// True when appDir + name, resolved the same way, lies strictly inside `folder`; false when it
// cannot be worked out.
bool ResolvesStrictlyInto(const std::filesystem::path& appDir, std::string_view name,
                          const std::filesystem::path& folder);

} // namespace kelvane
