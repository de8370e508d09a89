#include "updater/versions.h"

#include <vector>

namespace kelvane {
namespace {

// The parts of a dotted version without their leading zeros, or nothing when it is not one.
std::optional<std::vector<std::string_view>> dottedParts(std::string_view version) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = version.find('.', start);
        std::string_view part = version.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty())
            return std::nullopt;
        for (char c : part) {
            if (c < '0' || c > '9')
                return std::nullopt;
        }
        while (part.size() > 1 && part.front() == '0')
            part.remove_prefix(1);
        parts.push_back(part);
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

// Two numbers without leading zeros: the longer is larger, else the text decides.
std::strong_ordering compareNumbers(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

} // namespace

std::optional<std::strong_ordering> CompareDottedVersions(std::string_view a, std::string_view b) {
    const auto left = dottedParts(a);
    const auto right = dottedParts(b);
    if (!left || !right)
        return std::nullopt;
    const size_t count = std::max(left->size(), right->size());
    for (size_t i = 0; i < count; ++i) {
        const std::string_view x = i < left->size() ? (*left)[i] : "0";
        const std::string_view y = i < right->size() ? (*right)[i] : "0";
        if (auto order = compareNumbers(x, y); order != 0)
            return order;
    }
    return std::strong_ordering::equal;
}

} // namespace kelvane
