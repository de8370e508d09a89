// Field and parameter values of the data-access layer: the five storage classes of the
// database (null, integer, real, text, blob) in one small value type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::db {

// Bytes of a blob. Text is std::string (UTF-8); a blob is kept apart so that an empty blob
// and an empty text stay distinguishable and bytes are never re-encoded.
using Bytes = std::vector<std::uint8_t>;

enum class Type { Null, Integer, Real, Text, Blob };

// Name of a type for messages: "null", "integer", "real", "text", "blob".
std::string_view typeName(Type type);

class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(int v) : data_(std::int64_t{v}) {}
    Value(std::int64_t v) : data_(v) {}
    Value(double v) : data_(v) {}
    Value(std::string v) : data_(std::move(v)) {}
    Value(std::string_view v) : data_(std::string(v)) {}
    Value(const char* v) : data_(std::string(v)) {}
    Value(Bytes v) : data_(std::move(v)) {}

    Type type() const { return static_cast<Type>(data_.index()); }
    bool isNull() const { return type() == Type::Null; }

    // Conversions as a report or a caller expects them; each throws db::Error when the
    // value cannot be read as the asked type (a text that is no number, a blob as number).
    // Null reads as 0, 0.0, "" and no bytes.
    std::int64_t toInteger() const;
    double toReal() const;
    std::string toText() const;
    Bytes toBytes() const;

    // Direct access without conversion; the value must hold that type.
    const std::string& text() const { return std::get<std::string>(data_); }
    const Bytes& bytes() const { return std::get<Bytes>(data_); }

    friend bool operator==(const Value&, const Value&) = default;

private:
    // The order of the alternatives follows Type.
    std::variant<std::monostate, std::int64_t, double, std::string, Bytes> data_;
};

} // namespace platform::db
