/*
 * Decides whether a name from the file list may be used as a path, in two layers.
 * ProblemWithListedName and ListedNameKey look at the text alone; the three placement checks
 * resolve the name and the folder on disk, links included, and compare the results. When a path
 * cannot be worked out, ResolvesInto answers true and the other two answer false.
 */
#include "updater/listed_names.h"

#include "platform/files/files.h"
#include "platform/text/ascii.h"

#include <optional>

namespace kelvane {

std::string ProblemWithListedName(std::string_view name) {
    if (name.empty())
        return "empty name";
    for (char c : name) {
        if (platform::isAsciiControl(c))
            return "control character in name";
    }
    // Converting first lets one set of checks cover both separators: "..\x" is caught as "../x".
    const std::string slashed = platform::withSlashes(name);
    if (slashed.front() == '/')
        return "absolute name";
    // The colon alone is enough, so "C:x" is refused as well as "C:/x".
    if (slashed.size() >= 2 && slashed[1] == ':' &&
        ((slashed[0] >= 'A' && slashed[0] <= 'Z') || (slashed[0] >= 'a' && slashed[0] <= 'z')))
        return "name with a drive letter";
    if (slashed.back() == '/')
        return "name of a folder";
    size_t start = 0;
    while (start <= slashed.size()) {
        size_t end = slashed.find('/', start);
        if (end == std::string::npos)
            end = slashed.size();
        // For "a//b" the second round has start = 2 and end = 2, which gives the empty segment
        // that is refused below.
        const std::string_view segment = std::string_view(slashed).substr(start, end - start);
        if (segment.empty())
            return "empty folder name in name";
        if (segment == ".")
            return "\".\" in name";
        if (segment == "..")
            return "\"..\" in name";
        start = end + 1;
    }
    return {};
}

std::string ListedNameKey(std::string_view name) {
    return platform::lowerAscii(platform::withSlashes(name));
}

namespace {

// folder + name as the updater resolves it, with links followed as far as the path exists;
// nothing when it cannot be worked out.
std::optional<std::filesystem::path> resolved(const std::filesystem::path& folder,
                                              std::string_view name) {
    std::error_code error;
    // weakly_canonical accepts a path whose last parts do not exist yet, so a file that is still
    // to be installed can be checked too.
    std::filesystem::path path =
        std::filesystem::weakly_canonical(platform::resolveCaseInsensitive(folder, name), error);
    if (error)
        return std::nullopt;
    if (path.filename().empty())
        path = path.parent_path(); // a trailing separator
    return path;
}

// Where target lies relative to base: "inside" (strictly below), "same", or "outside".
enum class Placement { Inside, Same, Outside };

// Compares whole path elements, not characters. Against the base "/app/Update", "/app/Update/a"
// gives "a" and is Inside, while "/app/Update2" gives "../Update2" and is Outside. An empty result
// means that no relative path exists.
Placement placementOf(const std::filesystem::path& target, const std::filesystem::path& base) {
    const std::filesystem::path relative = target.lexically_relative(base);
    if (relative.empty())
        return Placement::Outside;
    if (relative == ".")
        return Placement::Same;
    const std::filesystem::path first = *relative.begin();
    return first != ".." && !first.empty() ? Placement::Inside : Placement::Outside;
}

} // namespace

bool StaysInsideFolder(const std::filesystem::path& folder, std::string_view name) {
    // The empty name resolves the folder itself, so links in the folder's own path affect both
    // sides alike.
    const auto base = resolved(folder, "");
    const auto target = resolved(folder, name);
    return base && target && placementOf(*target, *base) == Placement::Inside;
}

bool ResolvesInto(const std::filesystem::path& appDir, std::string_view name,
                  const std::filesystem::path& folder) {
    const auto base = resolved(folder, "");
    const auto target = resolved(appDir, name);
    // An unknown placement counts as reaching into the folder, because a true answer here marks a
    // name that touches a working folder.
    return !base || !target || placementOf(*target, *base) != Placement::Outside;
}

bool ResolvesStrictlyInto(const std::filesystem::path& appDir, std::string_view name,
                          const std::filesystem::path& folder) {
    const auto base = resolved(folder, "");
    const auto target = resolved(appDir, name);
    return base && target && placementOf(*target, *base) == Placement::Inside;
}

} // namespace kelvane
