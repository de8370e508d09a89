// Number and date formatting for FORMATFLOAT and FORMATDATETIME, and small text helpers.
#include "engine/core/datetime_tokens.h"
#include "engine/core/error.h"
#include "engine/core/expression_internal.h"
#include "engine/core/format_sections.h"
#include "engine/core/markup.h"
#include "platform/text/ascii.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace engine {

namespace {

// One section of a number format ("#,##0.00").
struct NumberPattern {
    // Literal text met before the first '0', '#' or decimal point; a section made up of literals
    // alone, such as "-", ends up here whole.
    std::string prefix;
    std::string suffix;
    // Minimum count of integer digits: '#' places add nothing to it, so "#,##0" gives 1 and "000"
    // gives 3.
    int integerZeros = 0;
    // Fraction digits kept even when they are zeros, counted up to the last '0' in the fraction:
    // "0.0#" gives 1 here and 2 in fractionDigits, while "0.#0" gives 2 in both.
    int fractionZeros = 0;
    int fractionDigits = 0; // zeros and hashes after the decimal point
    bool grouping = false;
    // A lone decimal point sets this too. While it is false, applyPattern prints the literals and
    // leaves the number out.
    bool hasDigits = false;
};

// Reads the section once from left to right, sorting each character into a digit place, a
// separator or literal text. "#,##0.00" yields integerZeros 1, fractionDigits 2, fractionZeros 2
// and grouping on.
NumberPattern parsePattern(const std::string& section) {
    NumberPattern pattern;
    bool inFraction = false, afterDigits = false;
    for (std::size_t i = 0; i < section.size(); ++i) {
        char c = section[i];
        std::string literal;
        if (c == '\'' || c == '"') {
            std::size_t close = section.find(c, i + 1);
            // An unclosed quote takes the rest of the section as literal text; i then lands on the
            // end and the loop stops.
            if (close == std::string::npos)
                close = section.size();
            literal = section.substr(i + 1, close - i - 1);
            i = close;
        } else if (c == '0' || c == '#') {
            pattern.hasDigits = true;
            if (inFraction) {
                ++pattern.fractionDigits;
                if (c == '0')
                    pattern.fractionZeros = pattern.fractionDigits;
            } else if (c == '0') {
                ++pattern.integerZeros;
            }
            if (!pattern.suffix.empty())
                afterDigits = true;
            continue;
        } else if (c == '.' && !inFraction) {
            // Once this is set, a second '.' and any later ',' fall through to the literal branch
            // and are printed as they stand.
            inFraction = true;
            pattern.hasDigits = true;
            continue;
        } else if (c == ',' && !inFraction) {
            // The position of the comma is not recorded: one anywhere before the decimal point
            // turns on grouping by threes.
            pattern.grouping = true;
            continue;
        } else {
            literal = std::string(1, c);
        }
        if (pattern.hasDigits || afterDigits)
            pattern.suffix += literal;
        else
            pattern.prefix += literal;
    }
    return pattern;
}

// The digits of |number| rounded half away from zero to `decimals` places, working on the
// shortest decimal form of the double.
void roundDecimal(double number, int decimals, std::string& integerDigits,
                  std::string& fractionDigits) {
    // Fixed notation can be long: the largest double has 309 integer digits and the tiniest ones
    // run to more than 320 characters, so the buffer must not shrink to a usual number size.
    char buffer[400];
    // The sign is dropped here, so formatFloat has to put it back or leave it to the negative
    // section. Working on the shortest form makes 1.005 at two places round to 1.01, although the
    // stored binary value lies slightly below 1.005.
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(number), std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    auto dot = text.find('.');
    integerDigits = text.substr(0, dot);
    fractionDigits = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    auto wanted = static_cast<std::size_t>(decimals);
    // Decide before the resize below, which cuts off the digit being tested. That one digit is
    // enough for rounding half away from zero, since the sign is already gone.
    bool roundUp = fractionDigits.size() > wanted && fractionDigits[wanted] >= '5';
    fractionDigits.resize(wanted, '0');
    if (roundUp) {
        // Integer and fraction digits are joined so that a carry can cross the decimal point. For
        // 9.99 at one place, "9" and "9" become "99", the loop turns it into "00", a '1' is put in
        // front, and "100" splits into "10" and "0".
        std::string all = integerDigits + fractionDigits;
        int i = static_cast<int>(all.size()) - 1;
        for (; i >= 0; --i) {
            if (all[static_cast<std::size_t>(i)] == '9') {
                all[static_cast<std::size_t>(i)] = '0';
            } else {
                ++all[static_cast<std::size_t>(i)];
                break;
            }
        }
        if (i < 0)
            all.insert(all.begin(), '1');
        integerDigits = all.substr(0, all.size() - wanted);
        fractionDigits = all.substr(all.size() - wanted);
    }
    // Leading zeros go, so a value below one has an empty integer part. allZero relies on this,
    // and applyPattern adds back the zeros the pattern asks for: 0.5 prints as ".5" with "#.0" and
    // as "0.5" with "0.0".
    auto firstNonZero = integerDigits.find_first_not_of('0');
    integerDigits = firstNonZero == std::string::npos ? "" : integerDigits.substr(firstNonZero);
}

// Expects digits from roundDecimal, so it tells whether the rounded value is zero, not the
// original one: 0.004 at two places counts as zero.
bool allZero(const std::string& integerDigits, const std::string& fractionDigits) {
    return integerDigits.empty() && fractionDigits.find_first_not_of('0') == std::string::npos;
}

// Lays out digits already rounded by roundDecimal; it neither rounds nor adds a sign.
std::string applyPattern(const NumberPattern& pattern, const std::string& integerDigitsIn,
                         std::string fractionDigits) {
    if (!pattern.hasDigits)
        return pattern.prefix + pattern.suffix;
    std::string integerDigits = integerDigitsIn;
    // Padding comes before grouping so that the added zeros are grouped too: 5 with "0,000"
    // becomes "0005" and then "0,005".
    if (static_cast<int>(integerDigits.size()) < pattern.integerZeros)
        integerDigits.insert(
            0, static_cast<std::size_t>(pattern.integerZeros) - integerDigits.size(), '0');
    if (pattern.grouping && integerDigits.size() > 3) {
        std::string grouped;
        // The size of the leftmost group, where 0 stands for a full group of three. For "1234567"
        // it is 1, so commas go before indexes 1 and 4, giving "1,234,567"; the i != 0 test below
        // prevents a leading comma.
        std::size_t lead = integerDigits.size() % 3;
        for (std::size_t i = 0; i < integerDigits.size(); ++i) {
            if (i != 0 && (i + 3 - lead) % 3 == 0)
                grouped += ',';
            grouped += integerDigits[i];
        }
        integerDigits = grouped;
    }
    // Drops the zeros that only '#' places produced: 1.5 with "0.0#" arrives as "50" and prints
    // "1.5". When nothing remains, the decimal point is omitted as well, so 2 with "0.##" prints
    // "2".
    while (static_cast<int>(fractionDigits.size()) > pattern.fractionZeros &&
           fractionDigits.back() == '0')
        fractionDigits.pop_back();
    std::string text = pattern.prefix + integerDigits;
    if (!fractionDigits.empty())
        text += "." + fractionDigits;
    return text + pattern.suffix;
}

const char* const kMonthShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthLong[] = {"January",   "February", "March",    "April",
                                  "May",       "June",     "July",     "August",
                                  "September", "October",  "November", "December"};
// Starts with Sunday because it is indexed by weekday::c_encoding(), where Sunday is 0; kDayLong
// follows the same order.
const char* const kDayShort[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kDayLong[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                "Thursday", "Friday", "Saturday"};

std::string padded(long value, int width) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*ld", width, value);
    return buffer;
}

// Only `text` is lowered, so `prefix` must be given in lower case.
bool startsWithIgnoringCase(std::string_view text, std::size_t pos, std::string_view prefix) {
    if (pos + prefix.size() > text.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (platform::asciiLower(text[pos + i]) != prefix[i])
            return false;
    }
    return true;
}

} // namespace

// A quote is closed by the same character that opened it, so an apostrophe inside "..." is plain
// text. Empty sections are kept: "0;;" gives three, and formatFloat treats the empty ones as not
// given.
std::vector<std::string> splitFormatSections(std::string_view format) {
    std::vector<std::string> sections(1);
    char quote = 0;
    for (char c : format) {
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ';') {
            sections.emplace_back();
            continue;
        }
        sections.back() += c;
    }
    return sections;
}

// Picks the section by the sign and by the value after rounding. With "#,##0.00;(#,##0.00);-",
// 1234.5 gives "1,234.50", -1234.5 gives "(1,234.50)" and 0 gives "-".
std::string formatFloat(std::string_view format, double number) {
    if (!std::isfinite(number) || format.empty())
        return formatNumber(number);
    std::vector<std::string> sections = splitFormatSections(format);
    if (sections.size() > 3)
        throw Error(ErrorKind::Evaluation, "FORMATFLOAT: a format has at most three sections");
    NumberPattern positive = parsePattern(sections[0]);
    std::string integerDigits, fractionDigits;
    if (number < 0 && sections.size() >= 2 && !sections[1].empty()) {
        NumberPattern negative = parsePattern(sections[1]);
        roundDecimal(number, negative.fractionDigits, integerDigits, fractionDigits);
        // No minus is added, as the negative section supplies its own mark. With three sections, a
        // value that rounds to zero, such as -0.001 at two places, falls through to the zero
        // section instead.
        if (!allZero(integerDigits, fractionDigits) || sections.size() < 3)
            return applyPattern(negative, integerDigits, fractionDigits);
    }
    // Rounded again, since the negative section may have a different number of places and has
    // overwritten both strings.
    roundDecimal(number, positive.fractionDigits, integerDigits, fractionDigits);
    if (allZero(integerDigits, fractionDigits)) {
        if (sections.size() >= 3 && !sections[2].empty())
            return applyPattern(parsePattern(sections[2]), integerDigits, fractionDigits);
        // Returned before the sign is added, so -0.001 with "0.00" prints "0.00" and not "-0.00".
        return applyPattern(positive, integerDigits, fractionDigits);
    }
    std::string text = applyPattern(positive, integerDigits, fractionDigits);
    // The minus goes before the prefix: -5 with "$0.00" gives "-$5.00".
    return number < 0 ? "-" + text : text;
}

std::string formatDateTimeAs(std::string_view format, DateTime dateTime) {
    using namespace std::chrono;
    // floor, unlike a truncating cast, also holds before 1970: one hour before the epoch belongs
    // to December 31 at 23:00, which keeps the time of day non-negative for hh_mm_ss.
    local_days day = floor<days>(dateTime);
    year_month_day date(day);
    hh_mm_ss<milliseconds> clock(dateTime - day);
    long yearNumber = static_cast<int>(date.year());
    long month = static_cast<long>(static_cast<unsigned>(date.month()));
    long dayNumber = static_cast<long>(static_cast<unsigned>(date.day()));
    long hour = clock.hours().count();
    long minute = clock.minutes().count();
    long second = clock.seconds().count();
    long millisecond = clock.subseconds().count();
    unsigned weekday_ = weekday(day).c_encoding();

    // Found out ahead of the output, because the hour usually stands before the marker that
    // changes how it is written.
    bool twelveHour = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (startsWithIgnoringCase(format, i, "am/pm"))
            twelveHour = true;
    }

    using Kind = DateTimeToken::Kind;
    std::string text;
    for (const DateTimeToken& token : readDateTimeFormat(format)) {
        const std::size_t run = token.run;
        switch (token.kind) {
        case Kind::Literal:
            text += token.text;
            break;
        case Kind::AmPm:
            text += hour < 12 ? "AM" : "PM";
            break;
        case Kind::Year:
            // One or two letters give the last two digits, 2005 as "05"; longer runs give at least
            // four.
            text += run <= 2 ? padded(yearNumber % 100, 2) : padded(yearNumber, 4);
            break;
        case Kind::Month:
            if (run == 1)
                text += std::to_string(month);
            else if (run == 2)
                text += padded(month, 2);
            else if (run == 3)
                text += kMonthShort[month - 1];
            else
                text += kMonthLong[month - 1];
            break;
        case Kind::Day:
            if (run == 1)
                text += std::to_string(dayNumber);
            else if (run == 2)
                text += padded(dayNumber, 2);
            else if (run == 3)
                text += kDayShort[weekday_];
            else
                text += kDayLong[weekday_];
            break;
        case Kind::Hour: {
            long shown = hour;
            if (twelveHour) {
                // Maps 0 and 12 to 12 and 13 to 1, so 00:30 shows as 12:30 AM and 13:05 as 1:05
                // PM.
                shown = hour % 12;
                if (shown == 0)
                    shown = 12;
            }
            text += run == 1 ? std::to_string(shown) : padded(shown, 2);
            break;
        }
        case Kind::Minute:
            text += run == 1 ? std::to_string(minute) : padded(minute, 2);
            break;
        case Kind::Second:
            text += run == 1 ? std::to_string(second) : padded(second, 2);
            break;
        case Kind::Millisecond:
            text += run >= 3 ? padded(millisecond, 3) : std::to_string(millisecond);
            break;
        }
    }
    return text;
}

// Splits the format into tokens that formatDateTimeAs turns into text. Literal tokens hold views
// into `format`, so its characters must outlive the returned vector.
std::vector<DateTimeToken> readDateTimeFormat(std::string_view format) {
    using Kind = DateTimeToken::Kind;
    std::vector<DateTimeToken> tokens;
    bool afterHour = false; // "m" right after an hour means minutes
    for (std::size_t i = 0; i < format.size();) {
        const char c = format[i];
        if (c == '\'' || c == '"') {
            std::size_t close = format.find(c, i + 1);
            if (close == std::string_view::npos)
                close = format.size();
            tokens.push_back({Kind::Literal, 0, format.substr(i + 1, close - i - 1)});
            i = close + 1;
            continue;
        }
        // Must be tested before the runs of letters; otherwise the 'a' would become a literal and
        // each 'm' a month or minute.
        if (startsWithIgnoringCase(format, i, "am/pm")) {
            tokens.push_back({Kind::AmPm, 5, {}});
            i += 5;
            continue;
        }
        const char l = platform::asciiLower(c);
        std::size_t run = 1;
        // Letters of either case form one run, so "Yyyy" is a single year of length 4. Other
        // repeated characters, such as "--", become one literal token.
        while (i + run < format.size() && platform::asciiLower(format[i + run]) == l)
            ++run;
        Kind kind = Kind::Literal;
        switch (l) {
        case 'y':
            kind = Kind::Year;
            afterHour = false;
            break;
        case 'm':
            // In "hh:mm" the ':' leaves afterHour set, so "mm" means minutes; in "yyyy-mm-dd" it
            // means the month. Three or more letters are a month name even after an hour.
            kind = afterHour && run <= 2 ? Kind::Minute : Kind::Month;
            if (kind == Kind::Minute)
                afterHour = false;
            break;
        case 'd':
            kind = Kind::Day;
            afterHour = false;
            break;
        case 'h':
            kind = Kind::Hour;
            afterHour = true;
            break;
        case 'n':
            kind = Kind::Minute;
            afterHour = false;
            break;
        case 's':
            kind = Kind::Second;
            afterHour = false;
            break;
        case 'z':
            kind = Kind::Millisecond;
            break;
        default:
            break;
        }
        tokens.push_back({kind, kind == Kind::Literal ? 0 : run,
                          kind == Kind::Literal ? format.substr(i, run) : std::string_view()});
        i += run;
    }
    return tokens;
}

std::string escapeHtml(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    appendMarkupEscaped(escaped, text);
    return escaped;
}

// Writes a value as expression source text whose form shows its type: quotes for text, '#' around
// dates, a point or exponent for reals.
std::string toExpressionLiteral(const Value& value) {
    auto quoted = [](const std::string& text) {
        std::string literal = "'";
        for (char c : text) {
            literal += c;
            // A quote inside the text is doubled so that it does not end the literal: O'Brien
            // becomes 'O''Brien'.
            if (c == '\'')
                literal += '\'';
        }
        return literal + "'";
    };
    switch (value.type()) {
    case Value::Type::Null:
        return "NULL";
    case Value::Type::Integer:
        return std::to_string(value.integer());
    case Value::Type::Real: {
        // to_chars would write "inf" or "nan" here, which are words and not numbers.
        if (!std::isfinite(value.real()))
            return "NULL";
        char buffer[64];
        // The shortest form that reads back to the same double, so no precision is lost.
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value.real());
        std::string text(buffer, result.ptr);
        // Keeps a whole real apart from an integer: 3.0 comes out of to_chars as "3" and is
        // written "3.0", while "1e+22" is left alone.
        if (text.find_first_of(".e") == std::string::npos)
            text += ".0";
        return text;
    }
    case Value::Type::Text:
    case Value::Type::Binary:
        return quoted(value.toText());
    case Value::Type::Date: {
        using namespace std::chrono;
        DateTime dateTime = value.dateTime();
        local_days day = floor<days>(dateTime);
        year_month_day date(day);
        hh_mm_ss<milliseconds> clock(dateTime - day);
        char buffer[64];
        // Fields have a fixed order and zero padding down to the millisecond, for example
        // #2024-03-05 14:07:09.250#, so the full stored time is written.
        std::snprintf(buffer, sizeof buffer, "#%04d-%02u-%02u %02ld:%02ld:%02ld.%03ld#",
                      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()), static_cast<long>(clock.hours().count()),
                      static_cast<long>(clock.minutes().count()),
                      static_cast<long>(clock.seconds().count()),
                      static_cast<long>(clock.subseconds().count()));
        return buffer;
    }
    }
    return "NULL";
}

} // namespace engine
