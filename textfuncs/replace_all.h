// Text replacement used to tidy the Chinese money text. Internal to textfuncs.
#pragma once

#include <string>
#include <string_view>

namespace textfuncs {

// Replaces every non-overlapping occurrence of oldText, found from left to right; the search
// resumes right behind each replaced occurrence, so inserted text is never searched again
// (one pass of "零零" -> "零" over three 零 leaves two). Works on UTF-8 bytes: because UTF-8
// is self-synchronising, a whole encoded character sequence can only match where a character
// starts, so matches fall on character boundaries. oldText must be valid UTF-8;
// an empty oldText matches nothing.
std::string ReplaceAll(std::string_view text, std::string_view oldText, std::string_view newText);

} // namespace textfuncs
