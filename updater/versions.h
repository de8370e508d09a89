// Ordering of version texts by dotted numbers, for refusing an update to an older release.
#pragma once

#include <compare>
#include <optional>
#include <string_view>

namespace kelvane {

// Compares two versions written as dotted numbers ("2", "2.10.1"): part by part as decimal
// numbers of any length (leading zeros do not count), a missing part counting as 0, so "2.0"
// and "2" are equal and "2.10" is above "2.9". A version with anything else in it (letters,
// spaces, an empty part as in "2..1" or "2.") has no place in this order: the result is then
// nothing.
std::optional<std::strong_ordering> CompareDottedVersions(std::string_view a, std::string_view b);

} // namespace kelvane
