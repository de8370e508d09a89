// EnglishWords, NumberToEnText and MoneyToEnText: the documented examples with their exact
// spaces, ties to even in the cents, the range bounds, the carry of cents, and a read-back of
// the words.
#include "textfuncs/textfuncs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace {

using textfuncs::EnglishWords;
using textfuncs::MoneyToEnText;
using textfuncs::NumberToEnText;

// The double nearest to 4294967295.99, the largest accepted input.
constexpr double kUpperBound = 4294967295.99;

// One input with the text expected from each function. The two texts differ only for whole amounts
// above zero, where the money text adds " Only".
struct WordsCase {
    double value;
    std::string_view number; // NumberToEnText
    std::string_view money;  // MoneyToEnText
};

// Takes a pointer range so that tables of different lengths can share it. EXPECT lets the
// remaining rows run after a failure.
void ExpectTexts(const WordsCase* begin, const WordsCase* end) {
    for (const WordsCase* c = begin; c != end; ++c) {
        EXPECT_EQ(NumberToEnText(c->value), c->number) << "value " << c->value;
        EXPECT_EQ(MoneyToEnText(c->value), c->money) << "value " << c->value;
    }
}

TEST(EnglishMoneyText, DocumentedExamples) {
    // Spaces are part of the result. "Hundred ", "Thousand " and "Million " keep their trailing
    // space and "Billion, " its comma as well, so " Only" after 100 makes two spaces, as does "
    // Thousand " after the "Two Hundred " of 200000. Without a whole part the text starts with "
    // Cents", with no "And" before it. Zero, negative values and 4294967296, one more than 32 bits
    // hold, give empty text.
    const WordsCase cases[] = {
        {1, "One", "One Only"},
        {21, "Twenty-One", "Twenty-One Only"},
        {90, "Ninety", "Ninety Only"},
        {100, "One Hundred ", "One Hundred  Only"},
        {101, "One Hundred And One", "One Hundred And One Only"},
        {1000, "One Thousand ", "One Thousand  Only"},
        {1100, "One Thousand One Hundred ", "One Thousand One Hundred  Only"},
        {12.34, "Twelve And Cents Thirty-Four", "Twelve And Cents Thirty-Four"},
        {1234.56, "One Thousand Two Hundred And Thirty-Four And Cents Fifty-Six",
         "One Thousand Two Hundred And Thirty-Four And Cents Fifty-Six"},
        {110000, "One Hundred Ten Thousand ", "One Hundred Ten Thousand  Only"},
        {123456, "One Hundred Twenty-Three Thousand Four Hundred And Fifty-Six",
         "One Hundred Twenty-Three Thousand Four Hundred And Fifty-Six Only"},
        {200000, "Two Hundred  Thousand ", "Two Hundred  Thousand  Only"},
        {1000005, "One Million Five", "One Million Five Only"},
        {1234567, "One Million Two Hundred Thirty-Four Thousand Five Hundred And Sixty-Seven",
         "One Million Two Hundred Thirty-Four Thousand Five Hundred And Sixty-Seven Only"},
        {1000000000, "One Billion, ", "One Billion,  Only"},
        {kUpperBound,
         "Four Billion, Two Hundred Ninety-Four Million Nine Hundred Sixty-Seven Thousand Two "
         "Hundred And Ninety-Five And Cents Ninety-Nine",
         "Four Billion, Two Hundred Ninety-Four Million Nine Hundred Sixty-Seven Thousand Two "
         "Hundred And Ninety-Five And Cents Ninety-Nine"},
        {0.5, " Cents Fifty", " Cents Fifty"},
        {0.125, " Cents Twelve", " Cents Twelve"},
        {0.99, " Cents Ninety-Nine", " Cents Ninety-Nine"},
        {0, "", ""},
        {-5, "", ""},
        {4294967296, "", ""},
        {2147483648,
         "Two Billion, One Hundred Forty-Seven Million Four Hundred Eighty-Three Thousand Six "
         "Hundred And Forty-Eight",
         "Two Billion, One Hundred Forty-Seven Million Four Hundred Eighty-Three Thousand Six "
         "Hundred And Forty-Eight Only"},
    };
    ExpectTexts(std::begin(cases), std::end(cases));
}

// Cents round to nearest with ties to even, on the exact binary fraction.
TEST(EnglishMoneyText, CentsTiesGoToEven) {
    // Eighths are exact in binary, so their cents are true ties: 12.5 goes down to 12 and 37.5 up
    // to 38. The other decimals are stored slightly off, and the notes beside them give the cents
    // of the stored value. For 0.465 that is just above 46.5 and gives 47, where a product rounded
    // to 46.5 would give 46; for 0.735 it is just below 73.5 and gives 73, where a tie would give
    // 74.
    const WordsCase cases[] = {
        {0.125, " Cents Twelve", " Cents Twelve"},
        {0.375, " Cents Thirty-Eight", " Cents Thirty-Eight"},
        {0.625, " Cents Sixty-Two", " Cents Sixty-Two"},
        {0.875, " Cents Eighty-Eight", " Cents Eighty-Eight"},
        {1.125, "One And Cents Twelve", "One And Cents Twelve"},
        {0.285, " Cents Twenty-Eight", " Cents Twenty-Eight"}, // 28.4999999999999976
        {0.005, " Cents One", " Cents One"},                   // 0.50000000000000001
        // Exact products just off a half; rounded to double they would be ties.
        {0.465, " Cents Forty-Seven", " Cents Forty-Seven"},     // 46.5000000000000024
        {0.735, " Cents Seventy-Three", " Cents Seventy-Three"}, // 73.4999999999999982
        {4294967295.5,                                           // the whole part uses all 32 bits
         "Four Billion, Two Hundred Ninety-Four Million Nine Hundred Sixty-Seven Thousand Two "
         "Hundred And Ninety-Five And Cents Fifty",
         "Four Billion, Two Hundred Ninety-Four Million Nine Hundred Sixty-Seven Thousand Two "
         "Hundred And Ninety-Five And Cents Fifty"},
    };
    ExpectTexts(std::begin(cases), std::end(cases));
}

// Cents that round to 0 or 100 carry into the whole part as a person writes the amount.
TEST(EnglishMoneyText, CentsRoundingToWholeCarry) {
    // 5.999 has 99.9 cents, which round to 100 and turn the amount into a plain 6. With 99.996 the
    // carry reaches the hundreds, and with 4294967294.999 it reaches the largest 32-bit number.
    // 0.004 and the smallest positive double are above zero but round to no cents, and with no
    // whole part nothing is left to write.
    const WordsCase cases[] = {
        {5.001, "Five", "Five Only"},
        {5.005, "Five", "Five Only"}, // 0.499999999999999 cents
        {5.999, "Six", "Six Only"},
        {99.996, "One Hundred ", "One Hundred  Only"},
        {0.999, "One", "One Only"},
        {0.995, " Cents Ninety-Nine", " Cents Ninety-Nine"}, // 99.4999999999999996 cents
        {0.004, "", ""},
        {std::numeric_limits<double>::denorm_min(), "", ""},
        {4294967294.999,
         "Four Billion, Two Hundred Ninety-Four Million Nine Hundred Sixty-Seven "
         "Thousand Two Hundred And Ninety-Five",
         "Four Billion, Two Hundred Ninety-Four Million Nine Hundred Sixty-Seven Thousand Two "
         "Hundred And Ninety-Five Only"},
    };
    ExpectTexts(std::begin(cases), std::end(cases));
}

TEST(EnglishMoneyText, OutsideTheRangeGivesEmptyText) {
    // nextafter gives the very next double above the bound, less than a millionth away, so the
    // limit is tested as tightly as a double allows. NaN is listed because it compares false with
    // everything: a check for only "too small" or "too large" would let it through.
    const double outside[] = {
        std::nextafter(kUpperBound, std::numeric_limits<double>::infinity()),
        4294967295.995,
        4294967296,
        1e300,
        -0.0,
        -0.5,
        -4294967295.0,
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
    };
    for (const double value : outside) {
        EXPECT_EQ(NumberToEnText(value), "") << "value " << value;
        EXPECT_EQ(MoneyToEnText(value), "") << "value " << value;
    }
}

TEST(EnglishWords, ConnectingTextsAndAnd) {
    struct Case {
        uint32_t n;
        bool withAnd;
        std::string_view expected;
    };
    // withAnd affects only the last three digits, and only when a hundred is followed by a rest:
    // 110 reads with or without "And", but 1001 has no hundred to join. In 999999 the thousands
    // group stays without "And" even though the last group has it.
    const Case cases[] = {
        {0, true, ""},
        {0, false, ""},
        {7, false, "Seven"},
        {13, true, "Thirteen"},
        {19, true, "Nineteen"},
        {20, true, "Twenty"},
        {45, true, "Forty-Five"},
        {99, true, "Ninety-Nine"},
        {100, false, "One Hundred "},
        {110, true, "One Hundred And Ten"},
        {110, false, "One Hundred Ten"},
        {999, false, "Nine Hundred Ninety-Nine"},
        {1001, true, "One Thousand One"},
        {100100, true, "One Hundred  Thousand One Hundred "},
        {999999, true, "Nine Hundred Ninety-Nine Thousand Nine Hundred And Ninety-Nine"},
        {1000000, true, "One Million "},
        {1001000, true, "One Million One Thousand "},
        {2147483648, true,
         "Two Billion, One Hundred Forty-Seven Million Four Hundred Eighty-Three Thousand Six "
         "Hundred And Forty-Eight"},
        {4000000000, true, "Four Billion, "},
        {4294967295, false,
         "Four Billion, Two Hundred Ninety-Four Million Nine Hundred Sixty-Seven Thousand Two "
         "Hundred And Ninety-Five"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EnglishWords(c.n, c.withAnd), c.expected) << c.n << " withAnd " << c.withAnd;
    }
}

// Reads English words back into a number: the words are split at spaces, commas and hyphens,
// "And" is skipped, and the units Hundred, Thousand, Million and Billion scale what comes before.
std::optional<uint64_t> ReadBackWords(std::string_view text) {
    // The position of a word is its value, so the empty entries here and in tens only hold places:
    // "Seven" is at 7 and "Forty" at 4, for 40.
    constexpr std::string_view units[] = {
        "",         "One",     "Two",     "Three",     "Four",     "Five",    "Six",
        "Seven",    "Eight",   "Nine",    "Ten",       "Eleven",   "Twelve",  "Thirteen",
        "Fourteen", "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};
    constexpr std::string_view tens[] = {"",      "",      "Twenty",  "Thirty", "Forty",
                                         "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};
    // 64 bits wide, so that a wrong text such as "Five Billion" reads as 5000000000 and does not
    // wrap to another 32-bit number.
    uint64_t total = 0;
    uint64_t group = 0; // below a thousand
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find_first_of(" ,-", at);
        const std::string_view word =
            text.substr(at, end == std::string_view::npos ? end : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        // Two separators in a row leave an empty word between them, as in "One Hundred  Thousand"
        // or after the comma of "Billion, ".
        if (word.empty() || word == "And") {
            continue;
        }
        // The searches start behind the placeholders, so a match always has a value above zero.
        const auto unit = std::find(std::begin(units) + 1, std::end(units), word);
        const auto ten = std::find(std::begin(tens) + 2, std::end(tens), word);
        if (unit != std::end(units)) {
            group += static_cast<uint64_t>(unit - std::begin(units));
        } else if (ten != std::end(tens)) {
            group += static_cast<uint64_t>(ten - std::begin(tens)) * 10;
        } else if (word == "Hundred") {
            // Scales the group in place: "Two Hundred And Thirty-Four" takes it through 2, 200,
            // 230 and 234.
            group *= 100;
        } else if (word == "Thousand") {
            // A larger unit moves the group into total and starts a new one. For 1234567 total
            // becomes 1000000, then 1234000, and the last group of 567 is added at the end.
            total += group * 1000;
            group = 0;
        } else if (word == "Million") {
            total += group * 1000000;
            group = 0;
        } else if (word == "Billion") {
            total += group * 1000000000;
            group = 0;
        } else {
            // An unknown word, "Only" and "Cents" included, gives no number, and nullopt equals no
            // number in the comparisons below.
            return std::nullopt;
        }
    }
    // Empty text reads as 0, which fits the empty text that EnglishWords gives for 0.
    return total + group;
}

TEST(EnglishWords, ReadsBackToItsNumber) {
    // Takes each value of the last three digits alone and after each thousand up to nineteen. The
    // reader ignores "And" and extra spaces, so this checks the value of the words; the tables
    // above check their exact form.
    for (uint32_t n = 0; n < 20000; ++n) {
        ASSERT_EQ(ReadBackWords(EnglishWords(n, true)), n) << EnglishWords(n, true);
        ASSERT_EQ(ReadBackWords(EnglishWords(n, false)), n) << EnglishWords(n, false);
    }
    // The fixed seed repeats the same draws on each run, and mt19937 spreads them over the whole
    // 32-bit range.
    std::mt19937 random(3);
    for (int i = 0; i < 50000; ++i) {
        const uint32_t n = static_cast<uint32_t>(random());
        ASSERT_EQ(ReadBackWords(EnglishWords(n, true)), n) << EnglishWords(n, true);
    }
    // The largest input is tried by itself, since random draws would hardly hit it.
    EXPECT_EQ(ReadBackWords(EnglishWords(UINT32_MAX, true)), UINT32_MAX);
}

} // namespace
