/*
 * Turns a held value into the integer, real, text or bytes that a caller asks for. Each conversion
 * switches on the type actually held and gives zero or an empty result for null. The numeric ones
 * parse text strictly and throw Error for what they cannot read, while text and bytes can be had
 * from every type.
 */
#include "platform/db/value.h"

#include "platform/db/error.h"
#include "platform/text/ascii.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace platform::db {

std::string_view typeName(Type type) {
    switch (type) {
    case Type::Null:
        return "null";
    case Type::Integer:
        return "integer";
    case Type::Real:
        return "real";
    case Type::Text:
        return "text";
    case Type::Blob:
        return "blob";
    }
    return "unknown";
}

namespace {

// Being [[noreturn]], it lets the numeric conversions end in a call to it without a return value.
[[noreturn]] void conversionFailed(Type from, std::string_view to) {
    throw Error("cannot read a " + std::string(typeName(from)) + " value as " + std::string(to));
}

} // namespace

std::int64_t Value::toInteger() const {
    switch (type()) {
    case Type::Null:
        return 0;
    case Type::Integer:
        return std::get<std::int64_t>(data_);
    case Type::Real: {
        // NaN fails both comparisons, so the negated test refuses it too. The upper bound is 2^63
        // itself, one more than the largest int64.
        double d = std::get<double>(data_);
        // The range check keeps the truncation defined.
        if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0))
            conversionFailed(Type::Real, "integer (out of range)");
        // Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<std::int64_t>(d);
    }
    case Type::Text: {
        std::string_view s = platform::trimSpacesAndTabs(text());
        // from_chars takes a leading minus but no plus.
        if (!s.empty() && s.front() == '+')
            s.remove_prefix(1);
        std::int64_t v = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // The whole text must be used up: "12x" and "2.5" are refused, as is a number beyond
        // int64.
        if (s.empty() || ec != std::errc() || end != s.data() + s.size())
            conversionFailed(Type::Text, "integer");
        return v;
    }
    case Type::Blob:
        break;
    }
    conversionFailed(type(), "integer");
}

double Value::toReal() const {
    switch (type()) {
    case Type::Null:
        return 0.0;
    case Type::Integer:
        // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        return static_cast<double>(std::get<std::int64_t>(data_));
    case Type::Real:
        return std::get<double>(data_);
    case Type::Text: {
        std::string_view s = platform::trimSpacesAndTabs(text());
        if (!s.empty() && s.front() == '+')
            s.remove_prefix(1);
        double v = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (s.empty() || ec != std::errc() || end != s.data() + s.size())
            conversionFailed(Type::Text, "real");
        return v;
    }
    case Type::Blob:
        break;
    }
    conversionFailed(type(), "real");
}

std::string Value::toText() const {
    switch (type()) {
    case Type::Null:
        return {};
    case Type::Integer:
        return std::to_string(std::get<std::int64_t>(data_));
    case Type::Real: {
        // Shortest text that reads back as the same double.
        char buffer[64];
        // A whole number gets no decimal point: 2.0 becomes "2".
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::get<double>(data_));
        return std::string(buffer, ec == std::errc() ? end : buffer);
    }
    case Type::Text:
        return text();
    case Type::Blob:
        return std::string(bytes().begin(), bytes().end());
    }
    return {};
}

Bytes Value::toBytes() const {
    switch (type()) {
    case Type::Null:
        return {};
    case Type::Blob:
        return bytes();
    default: {
        // Numbers become the characters of their text: 12 gives the two bytes 0x31 0x32.
        std::string s = toText();
        return Bytes(s.begin(), s.end());
    }
    }
}

} // namespace platform::db
