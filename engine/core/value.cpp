/*
 * Converts values between text, numbers, date-times and truth values without using the locale. The
 * Value methods switch on the stored type and leave the work to free helpers, which can also be
 * called on their own. The parse helpers report bad input as nullopt, and the Value methods turn
 * that into a ConversionError quoting the text. Date-times and numbers meet in serial days counted
 * from one shared day zero, so toSerialDays() and fromSerialDays() must keep using the same
 * constant.
 */
#include "engine/core/value.h"

#include "engine/core/error.h"
#include "platform/text/ascii.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace engine {

namespace {

using namespace std::chrono;

// Serial day 0. toSerialDays(), fromSerialDays() and the time-only form in formatDateTime() all
// depend on it, so a change here shifts every date read from or written as a number.
constexpr local_days kDayZero = local_days(year(1899) / December / 30);
constexpr std::int64_t kMillisecondsPerDay = 86'400'000;

// A short quotation of a text for error messages.
std::string quoteForMessage(std::string_view text) {
    // Keeps messages short when the text is long: beyond 40 bytes the rest is replaced by "...".
    constexpr std::size_t kLimit = 40;
    std::string quoted = "'";
    quoted += text.substr(0, kLimit);
    if (text.size() > kLimit)
        quoted += "...";
    quoted += "'";
    return quoted;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads exactly `count` digits at `pos`; advances `pos`.
bool readDigits(std::string_view text, std::size_t& pos, std::size_t count, unsigned& out) {
    // Checked before the loop, so that no index below runs past the end of the text.
    if (pos + count > text.size())
        return false;
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (!isDigit(c))
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // Reached only when all digits were read, so a failed call leaves `pos` and `out` as they
    // were.
    pos += count;
    out = value;
    return true;
}

} // namespace

std::string_view trimBlanks(std::string_view text) {
    return platform::trimWhere(text, isBlank);
}

const char* valueTypeName(Value::Type type) noexcept {
    switch (type) {
    case Value::Type::Null:
        return "null";
    case Value::Type::Integer:
        return "integer";
    case Value::Type::Real:
        return "real";
    case Value::Type::Text:
        return "text";
    case Value::Type::Date:
        return "date-time";
    case Value::Type::Binary:
        return "blob";
    }
    return "?";
}

// Writes at most 15 significant digits, which hides binary rounding noise: 0.1 + 0.2 comes out as
// "0.3". NaN and the infinities get fixed words that parseNumber() doesn't read back.
std::string formatNumber(double number) {
    if (std::isnan(number))
        return "NAN";
    if (std::isinf(number))
        return number > 0 ? "INF" : "-INF";
    if (number == 0)
        return "0"; // also for -0
    char buffer[64];
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::general, 15);
    // to_chars writes no terminating NUL, so the end of the text has to come from result.ptr.
    return std::string(buffer, result.ptr);
}

// Takes the sign off by hand because from_chars refuses a leading "+". The first-character test
// that follows then also refuses a second sign, as in "+-5".
std::optional<double> parseNumber(std::string_view text) {
    text = trimBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Only decimal notation: no "inf", "nan" or hexadecimal.
    if (text.empty() ||
        !(isDigit(text.front()) || (text.front() == '.' && text.size() > 1 && isDigit(text[1]))))
        return std::nullopt;
    double number = 0;
    auto result =
        std::from_chars(text.data(), text.data() + text.size(), number, std::chars_format::general);
    // The number must fill the whole text: "12abc" stops at the "a" and gives nullopt. So does
    // "1e999", which is out of range for a double.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        return std::nullopt;
    return negative ? -number : number;
}

// The year is tested separately because date.ok() also accepts years outside 1 to 9999. ok() knows
// leap years, so 2023-02-29 throws while 2024-02-29 passes. Second 60 is refused.
DateTime makeDateTime(int yearNumber, unsigned month, unsigned day, unsigned hour, unsigned minute,
                      unsigned second, unsigned millisecond) {
    year_month_day date{year(yearNumber), std::chrono::month(month), std::chrono::day(day)};
    if (yearNumber < 1 || yearNumber > 9999 || !date.ok() || hour > 23 || minute > 59 ||
        second > 59 || millisecond > 999) {
        char text[80];
        std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%03u", yearNumber, month,
                      day, hour, minute, second, millisecond);
        throw ConversionError(std::string("no such date-time: ") + text);
    }
    return DateTime(local_days(date)) + hours(hour) + minutes(minute) + seconds(second) +
           milliseconds(millisecond);
}

// Reads from left to right with `pos` as the cursor, testing the bounds before each separator. In
// "2024-03-05T12:30" the date ends at 10, the "T" moves `pos` to 11 and the minutes end at 16, the
// text's size, so seconds and milliseconds stay 0.
std::optional<DateTime> parseDateTime(std::string_view text) {
    text = trimBlanks(text);
    std::size_t pos = 0;
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    if (!readDigits(text, pos, 4, y) || pos >= text.size() || text[pos++] != '-' ||
        !readDigits(text, pos, 2, mo) || pos >= text.size() || text[pos++] != '-' ||
        !readDigits(text, pos, 2, d))
        return std::nullopt;
    if (pos < text.size()) {
        if (text[pos] != ' ' && text[pos] != 'T')
            return std::nullopt;
        ++pos;
        if (!readDigits(text, pos, 2, h) || pos >= text.size() || text[pos++] != ':' ||
            !readDigits(text, pos, 2, mi))
            return std::nullopt;
        if (pos < text.size()) {
            if (text[pos++] != ':' || !readDigits(text, pos, 2, s))
                return std::nullopt;
            // A fraction needs exactly three digits and nothing after them: ".500" is read, ".5"
            // is refused.
            if (pos < text.size()) {
                if (text[pos++] != '.' || !readDigits(text, pos, 3, ms) || pos != text.size())
                    return std::nullopt;
            }
        }
    }
    // readDigits() checks digits, not ranges, so month 13 gets this far. makeDateTime() refuses
    // it, and the exception becomes nullopt to keep this function's contract.
    try {
        return makeDateTime(static_cast<int>(y), mo, d, h, mi, s, ms);
    } catch (const ConversionError&) {
        return std::nullopt;
    }
}

std::string formatDateTime(DateTime dateTime) {
    // floor, not truncation, keeps the time of day from going negative before 1970: six hours
    // before the epoch gives 1969-12-31 and 18:00, not 1970-01-01 and -6 hours.
    local_days day = floor<days>(dateTime);
    auto timeOfDay = dateTime - day;
    hh_mm_ss<milliseconds> clock(timeOfDay);
    char buffer[64];
    // Midnight on day zero has no time to show, so it falls through and is written as
    // "1899-12-30".
    if (day == kDayZero && timeOfDay.count() != 0) {
        std::snprintf(
            buffer, sizeof buffer, "%02d:%02d:%02d", static_cast<int>(clock.hours().count()),
            static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
        std::string text = buffer;
        if (clock.subseconds().count() != 0) {
            std::snprintf(buffer, sizeof buffer, ".%03d",
                          static_cast<int>(clock.subseconds().count()));
            text += buffer;
        }
        return text;
    }
    year_month_day date(day);
    int length =
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    std::string text(buffer, static_cast<std::size_t>(length));
    if (timeOfDay.count() != 0) {
        std::snprintf(
            buffer, sizeof buffer, " %02d:%02d:%02d", static_cast<int>(clock.hours().count()),
            static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
        text += buffer;
        if (clock.subseconds().count() != 0) {
            std::snprintf(buffer, sizeof buffer, ".%03d",
                          static_cast<int>(clock.subseconds().count()));
            text += buffer;
        }
    }
    return text;
}

// Before day zero the fraction still counts forward in time: 1899-12-29 12:00 is -0.5.
double toSerialDays(DateTime dateTime) {
    auto sinceZero = dateTime - DateTime(kDayZero);
    return static_cast<double>(sinceZero.count()) / static_cast<double>(kMillisecondsPerDay);
}

DateTime fromSerialDays(double serialDays) {
    // 0001-01-01 is day -693593, 9999-12-31 is day 2958465.
    if (!std::isfinite(serialDays) || serialDays < -693593.0 || serialDays >= 2958466.0)
        throw ConversionError("number " + formatNumber(serialDays) +
                              " is no date-time (day numbers run from -693593 to 2958465)");
    // Rounds because most times of day have no exact double, and cutting off could lose a
    // millisecond. 45356.5 gives 3,918,801,600,000 ms after day zero.
    auto ms = static_cast<std::int64_t>(std::llround(serialDays * kMillisecondsPerDay));
    return DateTime(kDayZero) + milliseconds(ms);
}

std::string Value::toText() const {
    switch (type()) {
    case Type::Null:
        return {};
    case Type::Integer:
        return std::to_string(integer());
    case Type::Real:
        return formatNumber(real());
    case Type::Text:
        return text();
    case Type::Date:
        return formatDateTime(dateTime());
    case Type::Binary:
        return std::string(blob().begin(), blob().end());
    }
    return {};
}

// Null throws here, whereas toBoolean() takes it as false and toText() as an empty text.
double Value::toNumber() const {
    switch (type()) {
    case Type::Integer:
        return static_cast<double>(integer());
    case Type::Real:
        return real();
    case Type::Text:
        if (auto number = parseNumber(text()))
            return *number;
        throw ConversionError("cannot convert text " + quoteForMessage(text()) + " to a number");
    case Type::Date:
        return toSerialDays(dateTime());
    case Type::Null:
        throw ConversionError("cannot convert null to a number");
    case Type::Binary:
        throw ConversionError("cannot convert a blob to a number");
    }
    throw ConversionError("cannot convert to a number");
}

// Numbers of both types go through fromSerialDays(), so its range check applies to them.
DateTime Value::toDateTime() const {
    switch (type()) {
    case Type::Date:
        return dateTime();
    case Type::Integer:
        return fromSerialDays(static_cast<double>(integer()));
    case Type::Real:
        return fromSerialDays(real());
    case Type::Text:
        if (auto dateTimeValue = parseDateTime(text()))
            return *dateTimeValue;
        throw ConversionError("cannot convert text " + quoteForMessage(text()) +
                              " to a date-time (expected YYYY-MM-DD[ HH:MM[:SS[.fff]]])");
    case Type::Null:
        throw ConversionError("cannot convert null to a date-time");
    case Type::Binary:
        throw ConversionError("cannot convert a blob to a date-time");
    }
    throw ConversionError("cannot convert to a date-time");
}

bool Value::toBoolean() const {
    switch (type()) {
    case Type::Null:
        return false;
    case Type::Integer:
        return integer() != 0;
    case Type::Real:
        return real() != 0;
    case Type::Text: {
        std::string_view trimmed = trimBlanks(text());
        // Must come before the number test, where an empty text would fail and throw.
        if (trimmed.empty())
            return false;
        const std::string upper = platform::upperAscii(trimmed);
        if (upper == "TRUE")
            return true;
        if (upper == "FALSE")
            return false;
        // Tried after the two words: " 0.0 " is false, "2" is true, and "yes" throws.
        if (auto number = parseNumber(trimmed))
            return *number != 0;
        throw ConversionError("cannot convert text " + quoteForMessage(text()) +
                              " to a truth value");
    }
    case Type::Date:
        throw ConversionError("cannot convert a date-time to a truth value");
    case Type::Binary:
        throw ConversionError("cannot convert a blob to a truth value");
    }
    return false;
}

} // namespace engine
