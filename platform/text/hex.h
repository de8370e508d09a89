// Hexadecimal digits, as the escapes of JSON, URIs, PostgreSQL's bytea text and the install
// journal write them.
#pragma once

namespace platform {

// The value of a hexadecimal digit in either letter case, or -1 for any other character.
inline int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace platform
