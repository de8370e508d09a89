// FixedPointWhole against the C library's exact long double decimal conversion.
#include "textfuncs/fixed_point.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace {

using textfuncs::FixedPointWhole;

// Reference: printf writes value with 18 significant digits (exact, ties to even in the default
// rounding mode); the decimal is then rounded to a whole number, halves up, on its digits.
uint64_t ReferenceWhole(long double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17Le", value); // d.ddddddddddddddddde+XX
    uint64_t digits = 0;
    char* cursor = text;
    for (; *cursor != 'e'; ++cursor) {
        if (*cursor != '.') {
            digits = digits * 10 + static_cast<uint64_t>(*cursor - '0');
        }
    }
    const long exponent = std::strtol(cursor + 1, nullptr, 10);
    const long dropped = 17 - exponent; // decimal places of the 18-digit value
    if (dropped <= 0) {
        for (long i = 0; i < -dropped; ++i) {
            digits *= 10;
        }
        return digits;
    }
    if (dropped > 18) {
        return 0;
    }
    uint64_t scale = 1;
    for (long i = 0; i < dropped; ++i) {
        scale *= 10;
    }
    return digits / scale + (digits % scale * 2 >= scale ? 1 : 0);
}

TEST(FixedPointWhole, RoundsInTwoStages) {
    struct Case {
        long double value;
        uint64_t expected;
    };
    const Case cases[] = {
        {0.0L, 0},
        {0.25L, 0},
        {0.4999L, 0},
        {0.5L, 1},
        {12.5L, 13}, // a true half goes up, not to even
        {13.5L, 14},
        {100.0L, 100},
        // 28.4999999999999975575...: below half at 18 digits too.
        {static_cast<long double>(0.285) * 100.0L, 28},
        // 100975.49999999999954525...: 18 digits give 100975.500000000000, which goes up.
        {static_cast<long double>(1009.755) * 100.0L, 100976},
        {static_cast<long double>(1049558063896.495) * 100.0L, 104955806389650},
        // The largest double below 10^13 yuan, in fen, has sixteen digits after rounding.
        {static_cast<long double>(9999999999999.996) * 100.0L, 1000000000000000},
        {999999999999999999.0L, 999999999999999999},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FixedPointWhole(c.value), c.expected) << static_cast<double>(c.value);
    }
}

TEST(FixedPointWhole, RejectsValuesOutsideItsRange) {
    const long double outside[] = {-0.5L,
                                   -1e-300L,
                                   1e18L,
                                   1e30L,
                                   std::numeric_limits<long double>::infinity(),
                                   std::numeric_limits<long double>::quiet_NaN()};
    for (const long double value : outside) {
        EXPECT_EQ(FixedPointWhole(value), std::nullopt) << static_cast<double>(value);
    }
}

// Random 64-bit significands over the whole range, so that every binary point position and
// fraction length is exercised, plus values just around the halves where the stages matter.
TEST(FixedPointWhole, MatchesExactDecimalConversion) {
    std::mt19937_64 random(20240305);
    for (int i = 0; i < 100000; ++i) {
        const uint64_t significand = random() | (uint64_t{1} << 63);
        const int exponent = static_cast<int>(random() % 124) - 64; // value 2^-65 .. 2^59
        const long double value = std::ldexp(static_cast<long double>(significand), exponent - 64);
        ASSERT_EQ(FixedPointWhole(value), ReferenceWhole(value)) << std::hexfloat << value;
    }
    for (int i = 0; i < 100000; ++i) {
        const double half = static_cast<double>(random() % 1000000000000000) + 0.5;
        const long double value =
            std::nextafter(static_cast<long double>(half), (i % 2 == 0) ? 0.0L : 1e30L);
        ASSERT_EQ(FixedPointWhole(value), ReferenceWhole(value)) << std::hexfloat << value;
    }
    // Amounts with a third decimal, in fen, as extended precision forms them and as the exact
    // binary fraction of the amount's significand times 100.
    for (int i = 0; i < 100000; ++i) {
        const double amount = static_cast<double>(random() % 10000000000000000) / 1000.0;
        const long double value = static_cast<long double>(amount) * 100.0L;
        ASSERT_EQ(FixedPointWhole(value), ReferenceWhole(value)) << amount;
        int exponent = 0;
        const auto significand =
            static_cast<uint64_t>(std::ldexp(std::frexp(amount, &exponent), 53));
        ASSERT_EQ(FixedPointWhole(significand * 100, 53 - exponent), ReferenceWhole(value))
            << amount;
    }
}

} // namespace
