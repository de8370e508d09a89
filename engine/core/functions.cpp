// The built-in functions of the expression language. Text positions and lengths count
// characters (UTF-8 code points), not bytes, so that Chinese texts are cut correctly.
#include "engine/core/error.h"
#include "engine/core/expression_internal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace engine::detail {

namespace {

using Args = std::vector<Value>;

// Byte offsets of the start of each character, plus the end of the text.
std::vector<std::size_t> characterStarts(const std::string& text) {
    // UTF-8 continuation bytes have the bit form 10xxxxxx; a byte of another form begins a
    // character. The bytes c3 a9 31 ("é1") give the offsets 0 and 2, then 3 for the end.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xc0) != 0x80)
            starts.push_back(i);
    }
    // The end offset lets copyText cut up to the last character without a special case, and makes
    // the vector one longer than the character count. An empty text gives just {0}.
    starts.push_back(text.size());
    return starts;
}

std::size_t characterCount(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

// A whole-number argument, clamped to what a text position can be.
std::int64_t positionArgument(const Value& value, const char* function) {
    double number = value.toNumber();
    // NaN has to be refused before the range tests: both comparisons would be false for it, and
    // the cast at the end would be undefined.
    if (std::isnan(number))
        throw Error(ErrorKind::Evaluation, std::string(function) + ": position is not a number");
    number = std::trunc(number);
    if (number > 1e15)
        return 1'000'000'000'000'000;
    if (number < -1e15)
        return -1'000'000'000'000'000;
    return static_cast<std::int64_t>(number);
}

// COPY(text, start[, count]): `count` characters from the 1-based `start`.
Value copyText(const Args& args) {
    if (args[0].isNull())
        return std::string();
    std::string text = args[0].toText();
    std::int64_t start = positionArgument(args[1], "COPY");
    // A missing count becomes the largest integer and so means "to the end of the text".
    std::int64_t count = args.size() > 2 ? positionArgument(args[2], "COPY")
                                         : std::numeric_limits<std::int64_t>::max();
    // A start before the text moves to 1 and the count is not shortened for it: COPY("abc", -1, 2)
    // gives "ab".
    if (start < 1)
        start = 1;
    if (count <= 0)
        return std::string();
    auto starts = characterStarts(text);
    auto characters = static_cast<std::int64_t>(starts.size() - 1);
    if (start > characters)
        return std::string();
    // `last` is the 1-based position just after the cut. Comparing the count with what remains
    // avoids overflow in start + count. For "abcd", start 3 and count 5, two characters remain, so
    // last is 5 and the cut runs from starts[2] to starts[4], the end.
    std::int64_t last = count > characters - start + 1 ? characters + 1 : start + count;
    std::size_t from = starts[static_cast<std::size_t>(start - 1)];
    std::size_t to = starts[static_cast<std::size_t>(last - 1)];
    return text.substr(from, to - from);
}

Value length(const Args& args) {
    return static_cast<std::int64_t>(characterCount(args[0].toText()));
}

// POS(part, text): 1-based character position of the first `part` in `text`, 0 when absent.
Value position(const Args& args) {
    std::string part = args[0].toText(), text = args[1].toText();
    // std::string::find would report an empty part at offset 0, which would come out as position
    // 1.
    if (part.empty())
        return 0;
    auto found = text.find(part);
    if (found == std::string::npos)
        return 0;
    // `found` is a byte offset, so the characters before it are counted. "1" in "é1" is found at
    // byte 2, after one character, which gives 2.
    return static_cast<std::int64_t>(characterCount(text.substr(0, found)) + 1);
}

Value upperCase(const Args& args) {
    return upperAscii(args[0].toText());
}

Value lowerCase(const Args& args) {
    return platform::lowerAscii(args[0].toText());
}

Value trim(const Args& args) {
    return std::string(trimBlanks(args[0].toText()));
}

Value str(const Args& args) {
    return args[0].toText();
}

Value val(const Args& args) {
    // A number goes back as it is, so that an integer does not pass through a double.
    if (args[0].isNumber())
        return args[0];
    return args[0].toNumber();
}

Value formatFloatFunction(const Args& args) {
    if (args[1].isNull())
        return std::string();
    return formatFloat(args[0].toText(), args[1].toNumber());
}

Value formatDateTimeFunction(const Args& args) {
    if (args[1].isNull())
        return std::string();
    return formatDateTimeAs(args[0].toText(), args[1].toDateTime());
}

Value integerPart(const Args& args) {
    if (args[0].isNull())
        return {};
    // An integer is returned untouched, because a double cannot hold every integer beyond 2^53
    // exactly.
    if (args[0].type() == Value::Type::Integer)
        return args[0];
    double number = std::trunc(args[0].toNumber());
    // The limit lies just below the largest 64-bit integer, about 9.22e18. Larger numbers,
    // infinities and NaN fail the test and stay floating-point, since casting them would be
    // undefined.
    if (std::fabs(number) < 9.2e18)
        return static_cast<std::int64_t>(number);
    return number;
}

Value fraction(const Args& args) {
    if (args[0].isNull())
        return {};
    double number = args[0].toNumber();
    // Truncation goes towards zero, so the fraction keeps the sign: -2.75 gives -0.75.
    return number - std::trunc(number);
}

// ROUND(x[, digits]): half away from zero, on the shortest decimal form of x, so that 2.675
// rounds to 2.68 as written rather than as stored in binary.
Value round(const Args& args) {
    if (args[0].isNull())
        return {};
    double number = args[0].toNumber();
    std::int64_t digits = args.size() > 1 ? positionArgument(args[1], "ROUND") : 0;
    // Negative digits count as 0, so there is no rounding to tens or hundreds.
    digits = std::clamp<std::int64_t>(digits, 0, 15);
    // The pattern has one zero after the point for each digit, "0.00" for two. The rounding
    // happens in formatFloat, and the text is then read back as a number.
    std::string text = formatFloat(
        digits == 0 ? "0" : "0." + std::string(static_cast<std::size_t>(digits), '0'), number);
    double rounded = parseNumber(text).value_or(number);
    if (digits == 0 && std::fabs(rounded) < 9.2e18)
        return static_cast<std::int64_t>(rounded);
    return rounded;
}

Value absolute(const Args& args) {
    if (args[0].isNull())
        return {};
    // The smallest 64-bit integer has no positive counterpart, so negating it would overflow; it
    // takes the floating-point way below.
    if (args[0].type() == Value::Type::Integer &&
        args[0].integer() != std::numeric_limits<std::int64_t>::min())
        return args[0].integer() < 0 ? -args[0].integer() : args[0].integer();
    return std::fabs(args[0].toNumber());
}

Value minimum(const Args& args) {
    // On a tie the first argument is returned, here and in maximum.
    return compareValues(args[1], args[0]) < 0 ? args[1] : args[0];
}
Value maximum(const Args& args) {
    return compareValues(args[1], args[0]) > 0 ? args[1] : args[0];
}

// Rounds down rather than towards zero, which matters before 1970: 1969-12-31 18:00 is a quarter
// day before the epoch and must give day -1, not day 0.
std::chrono::year_month_day dateOf(const Value& value) {
    return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(value.toDateTime()));
}

Value yearOf(const Args& args) {
    return static_cast<int>(dateOf(args[0]).year());
}
Value monthOf(const Args& args) {
    return static_cast<unsigned>(dateOf(args[0]).month());
}
Value dayOf(const Args& args) {
    return static_cast<unsigned>(dateOf(args[0]).day());
}
Value isNull(const Args& args) {
    return args[0].isNull() ? 1 : 0;
}
Value strToDate(const Args& args) {
    return args[0].toDateTime();
}
Value dateToStr(const Args& args) {
    return formatDateTimeAs("yyyy-mm-dd", args[0].toDateTime());
}

} // namespace

const std::vector<BuiltIn>& builtIns() {
    // An entry holds the name, the least and the greatest number of arguments, and the function.
    // The functions index their arguments without checking the size, so these counts must be kept
    // to before a call. Names must be in upper case, or findBuiltIn will not match them.
    static const std::vector<BuiltIn> functions = {
        {"FORMATFLOAT", 2, 2, formatFloatFunction},
        {"FORMATDATETIME", 2, 2, formatDateTimeFunction},
        {"STR", 1, 1, str},
        {"VAL", 1, 1, val},
        {"UPPERCASE", 1, 1, upperCase},
        {"LOWERCASE", 1, 1, lowerCase},
        {"TRIM", 1, 1, trim},
        {"COPY", 2, 3, copyText},
        {"SUBSTR", 2, 3, copyText},
        {"LENGTH", 1, 1, length},
        {"POS", 2, 2, position},
        {"INT", 1, 1, integerPart},
        {"FRAC", 1, 1, fraction},
        {"ROUND", 1, 2, round},
        {"ABS", 1, 1, absolute},
        {"MIN", 2, 2, minimum},
        {"MAX", 2, 2, maximum},
        {"YEAR", 1, 1, yearOf},
        {"MONTH", 1, 1, monthOf},
        {"DAY", 1, 1, dayOf},
        {"ISNULL", 1, 1, isNull},
        {"STRTODATE", 1, 1, strToDate},
        {"DATETOSTR", 1, 1, dateToStr},
    };
    return functions;
}

// The comparison is exact, so the caller passes the name already in upper case. The pointer leads
// into the static table and stays valid after the call; an unknown name gives nullptr.
const BuiltIn* findBuiltIn(const std::string& upperName) {
    for (const BuiltIn& function : builtIns()) {
        if (upperName == function.name)
            return &function;
    }
    return nullptr;
}

} // namespace engine::detail
