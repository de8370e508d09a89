// The values that report expressions compute and data sets deliver.
//
// A Value is null, an integer (int64), a real (double), a text (UTF-8 bytes), a date-time or a
// blob. All conversions are locale-independent:
//
//   to text      null -> ""; integer -> decimal digits; real -> at most 15 significant digits,
//                "." as decimal separator, no trailing zeros ("2.5", "3", "1e+20");
//                date-time -> "YYYY-MM-DD" at midnight, else "YYYY-MM-DD HH:MM:SS" (".fff" added
//                when there are milliseconds); a date-time on day zero (1899-12-30) with a time
//                is written as the time alone ("HH:MM:SS"), which is how TIME reads;
//                blob -> its bytes unchanged.
//   to number    integer, real: the number; text: optional blanks, optional sign, decimal digits
//                with optional "." fraction and exponent, optional blanks ("12", " -1.5e3 ");
//                date-time: its serial day number (days since 1899-12-30, time as the fraction);
//                null, blob, any other text: ConversionError.
//   to date-time date-time: itself; text: ISO date "YYYY-MM-DD" with an optional time
//                "HH:MM[:SS[.fff]]" after a blank or "T", surrounding blanks allowed;
//                integer, real: a serial day number as above (45356.5 is 2024-03-05 12:00);
//                null, blob, any other text: ConversionError.
//   to boolean   null -> false; number -> not zero; text: "" -> false, "TRUE"/"FALSE" in any
//                case, else a number text -> not zero; anything else: ConversionError.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace engine {

// A calendar date and time of day, without time zone, to the millisecond.
using DateTime = std::chrono::local_time<std::chrono::milliseconds>;
using Blob = std::vector<std::uint8_t>;

class Value {
public:
    enum class Type {
        Null,
        Integer,
        Real,
        Text,
        Date,
        Binary
    }; // Date holds a DateTime, Binary a Blob

    Value() = default;
    template <typename I>
    requires std::is_integral_v<I> Value(I integer) : data_(static_cast<std::int64_t>(integer)) {}
    Value(double real) : data_(real) {}
    Value(std::string text) : data_(std::move(text)) {}
    Value(std::string_view text) : data_(std::string(text)) {}
    Value(const char* text) : data_(std::string(text)) {}
    Value(DateTime dateTime) : data_(dateTime) {}
    Value(Blob blob) : data_(std::move(blob)) {}

    Type type() const noexcept { return static_cast<Type>(data_.index()); }
    bool isNull() const noexcept { return type() == Type::Null; }
    bool isNumber() const noexcept { return type() == Type::Integer || type() == Type::Real; }

    // Direct access; only valid for the matching type().
    std::int64_t integer() const { return std::get<std::int64_t>(data_); }
    double real() const { return std::get<double>(data_); }
    const std::string& text() const { return std::get<std::string>(data_); }
    DateTime dateTime() const { return std::get<DateTime>(data_); }
    const Blob& blob() const { return std::get<Blob>(data_); }

    // Appends to a text in place; only valid for type() == Text. Keeps long joins linear.
    void appendText(std::string_view more) { std::get<std::string>(data_).append(more); }

    // Conversions as described at the top of this file; failures throw ConversionError.
    std::string toText() const;
    double toNumber() const;
    DateTime toDateTime() const;
    bool toBoolean() const;

    // Structural equality (same type and same content); not the "=" of expressions.
    friend bool operator==(const Value&, const Value&) = default;

private:
    std::variant<std::monostate, std::int64_t, double, std::string, DateTime, Blob> data_;
};

// Name of a type for messages: "null", "integer", "real", "text", "date-time", "blob".
const char* valueTypeName(Value::Type type) noexcept;

// Number and date-time helpers shared by conversions, functions and file formats.
// Spaces, tabs and line ends: what numbers, dates, TRIM and expressions skip around a text.
inline bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
std::string_view trimBlanks(std::string_view text);
std::string formatNumber(double number);                      // as Value::toText() writes a real
std::optional<double> parseNumber(std::string_view text);     // as Value::toNumber() reads text
std::optional<DateTime> parseDateTime(std::string_view text); // as Value::toDateTime() reads text
std::string formatDateTime(DateTime dateTime);                // as Value::toText() writes it
// Days since 1899-12-30 with the time of day as fraction, and back (rounded to milliseconds).
double toSerialDays(DateTime dateTime);
DateTime fromSerialDays(double days); // throws ConversionError outside years 1..9999
// Builds a date-time; throws ConversionError for a day that does not exist or a bad time.
DateTime makeDateTime(int year, unsigned month, unsigned day, unsigned hour = 0,
                      unsigned minute = 0, unsigned second = 0, unsigned millisecond = 0);

} // namespace engine
