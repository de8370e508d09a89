#include "updater/listed_names.h"

#include "platform/files/files.h"

namespace kelvane {

std::string ProblemWithListedName(std::string_view name) {
    if (name.empty())
        return "empty name";
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "control character in name";
    }
    const std::string slashed = platform::withSlashes(name);
    if (slashed.front() == '/')
        return "absolute name";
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
        if (std::string_view(slashed).substr(start, end - start) == "..")
            return "\"..\" in name";
        start = end + 1;
    }
    return {};
}

bool StaysInsideFolder(const std::filesystem::path& folder, std::string_view name) {
    std::error_code error;
    std::filesystem::path base =
        std::filesystem::weakly_canonical(platform::resolveCaseInsensitive(folder, ""), error);
    if (error)
        return false;
    if (base.filename().empty())
        base = base.parent_path(); // a trailing separator
    const std::filesystem::path target =
        std::filesystem::weakly_canonical(platform::resolveCaseInsensitive(folder, name), error);
    if (error)
        return false;
    const std::filesystem::path relative = target.lexically_relative(base);
    if (relative.empty() || relative == ".")
        return false;
    const std::filesystem::path first = *relative.begin();
    return first != ".." && !first.empty();
}

} // namespace kelvane
