/*
 * Builds the result in one pass, alternating unmatched stretches of text with newText.
 */
#include "textfuncs/replace_all.h"

namespace textfuncs {

std::string ReplaceAll(std::string_view text, std::string_view oldText, std::string_view newText) {
    // An empty oldText is found at every position without moving searchFrom, so the loop would
    // never end.
    if (oldText.empty()) {
        return std::string(text);
    }
    std::string result;
    result.reserve(text.size());
    size_t searchFrom = 0;
    for (size_t found = text.find(oldText); found != std::string_view::npos;
         found = text.find(oldText, searchFrom)) {
        result.append(text, searchFrom, found - searchFrom);
        result.append(newText);
        searchFrom = found + oldText.size();
    }
    // With no match this copies all of text; after a match at the very end, searchFrom equals
    // text.size() and nothing is added.
    result.append(text, searchFrom);
    return result;
}

} // namespace textfuncs
