// ASCII letter case and character classes for names and syntax that the system reads without
// regard to case (INI sections and keys, file names, HTTP header names, connection strings, SQL
// keywords). Bytes outside ASCII are left as they are, so UTF-8 text passes through unchanged,
// and nothing here depends on the process locale: a host that sets a Turkish locale (where
// tolower('I') is not 'i') or a Latin-1 one (where 0xA0 is a blank) reads the same.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

inline bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline bool isAsciiLetterOrDigit(char c) {
    return isAsciiLetter(c) || isAsciiDigit(c);
}

// Space, tab, line feed, vertical tab, form feed, carriage return: the "C" locale's blanks.
inline bool isAsciiSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The C0 control characters and DEL, which no name or version text the system reads carries.
inline bool isAsciiControl(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

inline std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = asciiLower(c);
    return lower;
}

inline std::string upperAscii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        c = asciiUpper(c);
    return upper;
}

inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

inline bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// The text without the leading and trailing characters for which isTrimmed(c) holds.
template <typename IsTrimmed>
std::string_view trimWhere(std::string_view text, IsTrimmed isTrimmed) {
    while (!text.empty() && isTrimmed(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isTrimmed(text.back()))
        text.remove_suffix(1);
    return text;
}

inline bool isSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

// The text without the spaces and tabs around it: how INI names and values, file-list lines and
// database texts read as numbers are trimmed.
inline std::string_view trimSpacesAndTabs(std::string_view text) {
    return trimWhere(text, isSpaceOrTab);
}

} // namespace platform
