// English words for numbers and amounts.
#include "textfuncs/textfuncs.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <string_view>

namespace textfuncs {

static_assert(LDBL_MANT_DIG == 64, "extended precision needs the x87 80-bit long double");

namespace {

// kUnitWords[n] for n from 1 to 19.
constexpr std::array<std::string_view, 20> kUnitWords = {
    "",         "One",     "Two",     "Three",     "Four",     "Five",    "Six",
    "Seven",    "Eight",   "Nine",    "Ten",       "Eleven",   "Twelve",  "Thirteen",
    "Fourteen", "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};

// kTenWords[n] for the tens digit n from 1 to 9; only 2 to 9 are looked up.
constexpr std::array<std::string_view, 10> kTenWords = {
    "", "Ten", "Twenty", "Thirty", "Forty", "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};

// The largest accepted input, compared in extended precision.
constexpr long double kUpperBound = 4294967295.99L;

void AppendEnglishWords(std::string& out, uint32_t n, bool withAnd) {
    if (n == 0) {
        return;
    }
    if (n < 20) {
        out.append(kUnitWords[n]);
    } else if (n < 100) {
        out.append(kTenWords[n / 10]);
        if (n % 10 != 0) {
            out.append("-");
            out.append(kUnitWords[n % 10]);
        }
    } else if (n < 1000) {
        out.append(kUnitWords[n / 100]);
        if (n % 100 == 0) {
            out.append(" Hundred ");
        } else {
            out.append(withAnd ? " Hundred And " : " Hundred ");
            AppendEnglishWords(out, n % 100, true);
        }
    } else {
        // The count in front of a big unit is worded without "And", the remainder with it.
        uint32_t scale = 1000;
        std::string_view unit = " Thousand ";
        if (n >= 1000000000) {
            scale = 1000000000;
            unit = " Billion, ";
        } else if (n >= 1000000) {
            scale = 1000000;
            unit = " Million ";
        }
        AppendEnglishWords(out, n / scale, false);
        out.append(unit);
        AppendEnglishWords(out, n % scale, true);
    }
}

// The words of value, with " Only" behind a number without cents when closeWhole is set.
std::string NumberWords(double value, bool closeWhole) {
    const long double x = value;
    if (!(x > 0.0L && x <= kUpperBound)) {
        return {};
    }
    // Both exact: the whole part fits 32 bits, and the fraction has no more bits than x.
    const long double wholePart = std::trunc(x);
    const long double fraction = x - wholePart;

    // Cents to nearest, ties to even. fraction * 100 is exact (53 bits times 100 fit in 64), and
    // the tie is decided by hand so that no rounding mode can change the result.
    const long double hundredths = fraction * 100.0L;
    const long double below = std::floor(hundredths);
    const long double rest = hundredths - below;
    auto cents = static_cast<uint32_t>(below);
    if (rest > 0.5L || (rest == 0.5L && cents % 2 != 0)) {
        ++cents;
    }

    // Cents that round to a whole unit carry into it; the bound keeps the sum within 32 bits
    // (4294967295.99 has at most 98.99997 cents above its whole part).
    uint64_t whole = static_cast<uint64_t>(wholePart);
    if (cents == 100) {
        ++whole;
        cents = 0;
    }
    if (whole > UINT32_MAX) {
        return {};
    }

    std::string out;
    out.reserve(128); // one allocation for all but the longest texts
    AppendEnglishWords(out, static_cast<uint32_t>(whole), true);
    if (cents != 0) {
        out.append(whole != 0 ? " And Cents " : " Cents ");
        AppendEnglishWords(out, cents, true);
    } else if (closeWhole && whole != 0) {
        out.append(" Only");
    }
    return out;
}

} // namespace

std::string EnglishWords(uint32_t n, bool withAnd) {
    std::string out;
    AppendEnglishWords(out, n, withAnd);
    return out;
}

std::string NumberToEnText(double value) {
    return NumberWords(value, false);
}

std::string MoneyToEnText(double amount) {
    return NumberWords(amount, true);
}

} // namespace textfuncs
