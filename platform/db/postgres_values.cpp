/*
 * Turns PostgreSQL's text output into the storage classes of this layer. One table maps a type id
 * to a name and a reader; the column description and the value conversion both look the id up
 * there, so they agree on how a type is read. A number that does not parse in full is kept as its
 * text, and an odd date-time passes through unchanged, while malformed bytea throws. The functions
 * keep no state between calls, so they can run in any order.
 */
#include "platform/db/error.h"
#include "platform/db/postgres_values_internal.h"
#include "platform/text/ascii.h"
#include "platform/text/hex.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace platform::db::detail {

namespace {

// Finer than the storage classes: numeric and float8 are both stored as real, yet numeric needs a
// check on its digits first.
enum class Reader { Integer, Real, Numeric, Boolean, Bytea, Text, DateTime };

struct TypeEntry {
    PgTypeId id;
    // Views a string literal, so the view that pgColumnType hands out stays valid for the whole
    // run.
    std::string_view name;
    Reader reader;
};

// Types by their fixed ids in the pg_type catalogue.
constexpr TypeEntry kTypes[] = {
    {16, "bool", Reader::Boolean},
    {17, "bytea", Reader::Bytea},
    {18, "char", Reader::Text},
    {19, "name", Reader::Text},
    {20, "int8", Reader::Integer},
    {21, "int2", Reader::Integer},
    {23, "int4", Reader::Integer},
    {25, "text", Reader::Text},
    {26, "oid", Reader::Integer},
    {700, "float4", Reader::Real},
    {701, "float8", Reader::Real},
    {1042, "bpchar", Reader::Text},
    {1043, "varchar", Reader::Text},
    {1082, "date", Reader::DateTime},
    {1114, "timestamp", Reader::DateTime},
    {1184, "timestamptz", Reader::DateTime},
    {1700, "numeric", Reader::Numeric},
};

// Returns a pointer into the static table, or nullptr for an id it does not list; both callers
// then fall back to plain text.
const TypeEntry* findType(PgTypeId id) {
    for (const TypeEntry& entry : kTypes)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

Type storageOf(Reader reader) {
    switch (reader) {
    case Reader::Integer:
    case Reader::Boolean:
        return Type::Integer;
    case Reader::Real:
    case Reader::Numeric:
        return Type::Real;
    case Reader::Bytea:
        return Type::Blob;
    case Reader::Text:
    case Reader::DateTime:
        return Type::Text;
    }
    // Every enumerator has returned above; this covers a value outside them.
    return Type::Text;
}

std::optional<double> readDouble(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A parse that stops early counts as failure, so "1.5x" is not read as 1.5. A number out of a
    // double's range fails too, and the caller keeps its text.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Significant decimal digits of a plain decimal number ("-0012.3400" has 4), or nullopt for any
// other text (NaN, Infinity).
std::optional<std::size_t> significantDigits(std::string_view text) {
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    std::string digits;
    bool point = false;
    for (char c : text) {
        if (c == '.' && !point)
            point = true;
        else if (platform::isAsciiDigit(c))
            digits += c;
        else
            return std::nullopt;
    }
    // Zeros at both ends only place the decimal point. "-0012.3400" leaves "00123400" here, with
    // first 2 and last 5, so 5 - 2 + 1 = 4. By the same rule "1200" counts 2, and a plain zero
    // counts 0.
    std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return 0;
    std::size_t last = digits.find_last_not_of('0');
    return last - first + 1;
}

Value readNumeric(std::string_view text) {
    std::optional<std::size_t> digits = significantDigits(text);
    // digits10 is 15 for the usual 64-bit double, so a 16-digit value stays text. NaN and Infinity
    // have no digit count and go on to readDouble, which accepts them.
    if (digits && *digits > std::numeric_limits<double>::digits10)
        return Value(std::string(text));
    if (std::optional<double> value = readDouble(text))
        return Value(*value);
    return Value(std::string(text));
}

// Reads `count` digits at `at`; false when they are not all there.
bool digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    // Callers rely on this bounds check: once it has passed, the characters up to at + count can
    // be indexed.
    if (at + count > text.size())
        return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (!platform::isAsciiDigit(text[i]))
            return false;
    return true;
}

// "YYYY-MM-DD[ HH:MM:SS[.f...]][+HH[:MM[:SS]]]" (ISO output) as "YYYY-MM-DD[ HH:MM:SS[.fff]]";
// anything else unchanged.
std::string normalizeDateTime(std::string_view text) {
    const std::string unchanged(text);
    // The size is tested before text[4] and text[7] are read. A five-digit year such as
    // "10000-01-01" has a digit at index 4, and "infinity" has no leading digits, so both come
    // back as they are.
    if (!digitsAt(text, 0, 4) || text.size() < 10 || text[4] != '-' || !digitsAt(text, 5, 2) ||
        text[7] != '-' || !digitsAt(text, 8, 2))
        return unchanged;
    std::string result(text.substr(0, 10));
    std::size_t at = 10;
    if (at == text.size())
        return result;
    // A time takes nine characters with its leading space, hence at + 9. A BC date without a time,
    // "0044-03-15 BC", ends here because "BC" is not two digits.
    if (text[at] != ' ' || !digitsAt(text, at + 1, 2) || text.size() < at + 9 ||
        text[at + 3] != ':' || !digitsAt(text, at + 4, 2) || text[at + 6] != ':' ||
        !digitsAt(text, at + 7, 2))
        return unchanged;
    result += text.substr(at, 9);
    at += 9;
    if (at < text.size() && text[at] == '.') {
        std::size_t end = at + 1;
        while (end < text.size() && platform::isAsciiDigit(text[end]))
            ++end;
        std::string fraction(text.substr(at + 1, end - at - 1));
        if (fraction.empty())
            return unchanged;
        // Both pads and cuts to milliseconds: "5" becomes "500" and "123456" becomes "123". A
        // fraction that comes to "000" is left out, so "12:00:00.0004" reads as "12:00:00".
        fraction.resize(3, '0');
        if (fraction != "000")
            result += "." + fraction;
        at = end;
    }
    if (at < text.size()) {
        // The offset of a timestamptz: +HH, +HH:MM or +HH:MM:SS.
        if ((text[at] != '+' && text[at] != '-') || !digitsAt(text, at + 1, 2))
            return unchanged;
        at += 3;
        while (at < text.size()) {
            if (text[at] != ':' || !digitsAt(text, at + 1, 2))
                return unchanged;
            at += 3;
        }
    }
    return result;
}

} // namespace

// Gives the expected class for the column; a single value may still arrive as text, for example a
// numeric with too many digits for a double.
PgColumnType pgColumnType(PgTypeId type) {
    const TypeEntry* entry = findType(type);
    if (!entry)
        return {Type::Text, {}};
    return {storageOf(entry->reader), entry->name};
}

Bytes pgByteaFromText(std::string_view text) {
    Bytes bytes;
    if (text.size() >= 2 && text[0] == '\\' && text[1] == 'x') {
        // Two hex digits make one byte after the "\x" prefix: "\x00ff" has 6 characters and gives
        // 2 bytes.
        bytes.resize((text.size() - 2) / 2);
        const char* in = text.data() + 2;
        for (std::size_t i = 0; i < bytes.size(); ++i, in += 2) {
            int high = platform::hexDigitValue(in[0]);
            int low = platform::hexDigitValue(in[1]);
            if (high < 0 || low < 0)
                throw Error("The server sent a bytea value that is not valid hex.");
            bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
        }
        return bytes;
    }
    // Escape output: printable bytes as they are, "\\" for a backslash, "\ooo" in octal.
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes.push_back(static_cast<std::uint8_t>(text[i]));
        } else if (i + 1 < text.size() && text[i + 1] == '\\') {
            bytes.push_back('\\');
            // Steps over the second backslash, which would otherwise start an escape of its own.
            ++i;
        } else if (i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
                   text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' &&
                   text[i + 3] <= '7') {
            bytes.push_back(static_cast<std::uint8_t>(
                (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
        } else {
            throw Error("The server sent a bytea value that is not valid escape output.");
        }
    }
    return bytes;
}

Value pgValueFromText(PgTypeId type, std::string_view text) {
    const TypeEntry* entry = findType(type);
    // An id missing from the table is read as text, matching what pgColumnType reports for it.
    switch (entry ? entry->reader : Reader::Text) {
    case Reader::Integer: {
        // 64 bits hold an int8 as well as an oid, which is unsigned and can exceed the int4 range.
        std::int64_t value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc() && end == text.data() + text.size())
            return Value(value);
        return Value(std::string(text));
    }
    case Reader::Real:
        if (std::optional<double> value = readDouble(text))
            return Value(*value);
        return Value(std::string(text));
    case Reader::Numeric:
        return readNumeric(text);
    case Reader::Boolean:
        return Value(std::int64_t{text == "t" ? 1 : 0});
    case Reader::Bytea:
        return Value(pgByteaFromText(text));
    case Reader::DateTime:
        return Value(normalizeDateTime(text));
    case Reader::Text:
        break;
    }
    return Value(std::string(text));
}

} // namespace platform::db::detail
