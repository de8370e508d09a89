// MoneyToCnText: the documented examples, the rounding cases, the range, and for every pattern
// of zero and non-zero digits a read-back of the text and the text of the replacement chain.
#include "textfuncs/textfuncs.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

namespace {

using textfuncs::MoneyToCnText;

struct MoneyCase {
    double amount;
    std::string_view expected;
};

void ExpectTexts(const MoneyCase* begin, const MoneyCase* end) {
    for (const MoneyCase* c = begin; c != end; ++c) {
        EXPECT_EQ(MoneyToCnText(c->amount), c->expected) << "amount " << c->amount;
    }
}

TEST(MoneyToCnText, DocumentedExamples) {
    const MoneyCase cases[] = {
        {0, "零元整"},
        {0.004, "零元整"},
        {0.005, "壹分"},
        {0.05, "伍分"},
        {0.125, "壹角叁分"},
        {10, "壹拾元整"},
        {20.5, "贰拾元伍角整"},
        {100, "壹佰元整"},
        {101, "壹佰零壹元整"},
        {1000.01, "壹仟元零壹分"},
        {1234.56, "壹仟贰佰叁拾肆元伍角陆分"},
        {10203.04, "壹万零贰佰零叁元零肆分"},
        {100000, "壹拾万元整"},
        {1000000.10, "壹佰万元壹角整"},
        {100000000, "壹亿零元整"},
        {100005000, "壹亿零伍仟元整"},
        {100010000, "壹亿零壹万元整"},
        {120000000, "壹亿贰仟万元整"},
        {9999999999999.99, "玖万玖仟玖佰玖拾玖亿玖仟玖佰玖拾玖万玖仟玖佰玖拾玖元玖角玖分"},
        {-5, "负伍元整"},
    };
    ExpectTexts(std::begin(cases), std::end(cases));
}

// Half a fen goes up when the amount really holds a half; amounts held just below a half in
// binary go down, unless 18 significant digits already round them up to the half.
TEST(MoneyToCnText, RoundsToFenLikeTheFixedPointFormat) {
    const MoneyCase cases[] = {
        {0.125, "壹角叁分"},     // 12.5 fen: half up, not to even (12)
        {0.375, "叁角捌分"},     // 37.5
        {0.625, "陆角叁分"},     // 62.5: half up, not to even (62)
        {1.125, "壹元壹角叁分"}, // 112.5
        {0.285, "贰角捌分"},     // 28.4999999999999976 fen
        {1.005, "壹元整"},       // 100.499999999999989 fen
        // 132.4999999999999956 fen; a product rounded to double would give the tie 132.5.
        {1.325, "壹元叁角贰分"},
        {13.495, "壹拾叁元肆角玖分"},   // 1349.4999999999999218
        {6200.035, "陆仟贰佰元零叁分"}, // 620003.49999999998545
        {0.0049999999999999, "零元整"},
        // 100975.4999999999995 fen: 100975.500000000000 at 18 digits, so it goes up.
        {1009.755, "壹仟零玖元柒角陆分"},
        {1044676.245, "壹佰零肆万肆仟陆佰柒拾陆元贰角伍分"},
        {1049558063896.495, "壹万零肆佰玖拾伍亿伍仟捌佰零陆万叁仟捌佰玖拾陆元伍角整"},
        {9999999999999.995, "玖万玖仟玖佰玖拾玖亿玖仟玖佰玖拾玖万玖仟玖佰玖拾玖元玖角玖分"},
    };
    ExpectTexts(std::begin(cases), std::end(cases));
}

TEST(MoneyToCnText, SignAndZero) {
    const MoneyCase cases[] = {
        {-0.0, "零元整"},
        {-0.001, "零元整"}, // rounds to zero fen: no bare sign
        {-0.005, "负壹分"},
        {-1234.56, "负壹仟贰佰叁拾肆元伍角陆分"},
        {-100000001, "负壹亿零壹元整"},
        {std::numeric_limits<double>::denorm_min(), "零元整"},
    };
    ExpectTexts(std::begin(cases), std::end(cases));
}

// An empty 万 group followed by a zero digit writes 零 once behind 亿.
TEST(MoneyToCnText, SingleZeroBehindYi) {
    const MoneyCase cases[] = {
        {100000001, "壹亿零壹元整"},       {100000100, "壹亿零壹佰元整"},
        {100000000.5, "壹亿零元伍角整"},   {100001000, "壹亿零壹仟元整"},
        {1000000000001, "壹万亿零壹元整"},
    };
    ExpectTexts(std::begin(cases), std::end(cases));
}

TEST(MoneyToCnText, OutsideTheRangeGivesEmptyText) {
    const double outside[] = {
        1e13,
        -1e13,
        9999999999999.996, // sixteen digits of fen after rounding
        -9999999999999.996,
        std::nextafter(1e13, 0.0) + 0.0, // 9999999999999.998
        1e300,
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
    };
    for (const double amount : outside) {
        EXPECT_EQ(MoneyToCnText(amount), "") << "amount " << amount;
    }
}

// The reference: the text built as digits with units and tidied by the chain of replacements.
// Every non-overlapping occurrence of oldText is replaced, found from left to right; the search
// resumes behind each replacement, so inserted text is never searched again.
std::string ReplaceAll(std::string_view text, std::string_view oldText, std::string_view newText) {
    std::string result;
    size_t searchFrom = 0;
    for (size_t found = text.find(oldText); found != std::string_view::npos;
         found = text.find(oldText, searchFrom)) {
        result.append(text, searchFrom, found - searchFrom);
        result.append(newText);
        searchFrom = found + oldText.size();
    }
    result.append(text, searchFrom);
    return result;
}

TEST(ReplaceAll, ResumesBehindEachReplacement) {
    struct Case {
        std::string_view text, oldText, newText, expected;
    };
    const Case cases[] = {
        {"零零零", "零零", "零", "零零"},
        {"零零零零", "零零", "零", "零零"},
        {"壹零仟贰零仟", "零仟", "零", "壹零贰零"},
        {"亿万零", "亿万", "亿零", "亿零零"},
        {"", "零", "整", ""},
        {"abcabc", "bc", "", "aa"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReplaceAll(c.text, c.oldText, c.newText), c.expected) << c.text;
    }
}

// The text of a positive amount in fen (below 10^15) by the replacement chain, with the doubled
// 零 behind 亿 collapsed.
std::string ReferenceText(int64_t fen) {
    constexpr std::string_view digitChars[] = {"零", "壹", "贰", "叁", "肆",
                                               "伍", "陆", "柒", "捌", "玖"};
    constexpr std::string_view unitChars[] = {"分", "角", "元", "拾", "佰", "仟", "万", "拾",
                                              "佰", "仟", "亿", "拾", "佰", "仟", "万"};
    const std::string digits = std::to_string(fen);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        text += digitChars[digits[i] - '0'];
        text += unitChars[digits.size() - 1 - i];
    }
    const std::pair<std::string_view, std::string_view> steps[] = {
        {"零仟", "零"},   {"零佰", "零"},     {"零拾", "零"}, {"零角", "零"}, {"零分", "整"},
        {"零零", "零"},   {"零零", "零"},     {"零亿", "亿"}, {"零万", "万"}, {"零元", "元"},
        {"亿万", "亿零"}, {"亿零零", "亿零"}, {"零整", "整"},
    };
    for (const auto& [oldText, newText] : steps) {
        text = ReplaceAll(text, oldText, newText);
    }
    return text;
}

// Reads a money text back into fen, checking its shape on the way: no doubled 零, no 零 in
// front of a unit or at either end, every small unit behind a non-zero digit, and either 整 or
// 分 at the end but not both.
std::optional<int64_t> ReadBackFen(std::string_view text) {
    constexpr std::string_view digitChars[] = {"零", "壹", "贰", "叁", "肆",
                                               "伍", "陆", "柒", "捌", "玖"};
    constexpr size_t kCharBytes = 3;
    bool negative = false;
    if (text.substr(0, kCharBytes) == "负") {
        negative = true;
        text.remove_prefix(kCharBytes);
    }
    if (text == "零元整") {
        return negative ? std::nullopt : std::optional<int64_t>(0);
    }
    int64_t total = 0;   // whole 亿 already counted, in fen
    int64_t high = 0;    // 万 groups below the last 亿, in fen
    int64_t section = 0; // below 万, in fen
    int64_t digit = -1;  // the digit waiting for its unit
    std::string_view previous;
    std::string_view beforePrevious;
    bool closed = false;
    for (size_t at = 0; at < text.size(); at += kCharBytes) {
        const std::string_view ch = text.substr(at, kCharBytes);
        if (closed || ch.size() != kCharBytes) {
            return std::nullopt;
        }
        bool isDigit = false;
        for (int64_t d = 0; d < 10; ++d) {
            if (ch == digitChars[d]) {
                if (digit > 0 || (d == 0 && (previous == "零" || previous.empty()))) {
                    return std::nullopt;
                }
                digit = d;
                isDigit = true;
            }
        }
        if (!isDigit) {
            // A zero stands in front of no unit, except the 元 that follows an empty 万 group
            // behind 亿 ("壹亿零元整").
            if (previous == "零" && !(ch == "元" && beforePrevious == "亿")) {
                return std::nullopt;
            }
            const int64_t value = digit < 0 ? 0 : digit;
            if (ch == "分") {
                section += value;
            } else if (ch == "角") {
                section += value * 10;
            } else if (ch == "元") {
                section += value * 100;
            } else if (ch == "拾") {
                section += value * 1000;
            } else if (ch == "佰") {
                section += value * 10000;
            } else if (ch == "仟") {
                section += value * 100000;
            } else if (ch == "万") {
                high += (section + value * 100) * 10000;
                section = 0;
            } else if (ch == "亿") {
                total += (high + section + value * 100) * 100000000;
                high = section = 0;
            } else if (ch == "整") {
                if (previous == "分") {
                    return std::nullopt;
                }
                closed = true;
            } else {
                return std::nullopt;
            }
            if (ch != "整" && ch != "元" && ch != "万" && ch != "亿" && digit <= 0) {
                return std::nullopt; // a small unit needs a non-zero digit
            }
            digit = -1;
        }
        beforePrevious = previous;
        previous = ch;
    }
    if (digit >= 0 || (previous != "整" && previous != "分")) {
        return std::nullopt;
    }
    const int64_t fen = total + high + section;
    return negative ? -fen : fen;
}

// Every pattern of zero and non-zero digits over the fifteen places (and so every length), so
// that every run of zeros is written as the replacement chain writes it and reads back to the
// amount it came from.
TEST(MoneyToCnText, EveryZeroPatternReadsBack) {
    std::mt19937_64 random(7);
    for (uint32_t pattern = 1; pattern < (1u << 15); ++pattern) {
        int64_t fen = 0;
        for (int place = 14; place >= 0; --place) {
            const bool nonZero = (pattern >> place) & 1;
            fen = fen * 10 + (nonZero ? static_cast<int64_t>(random() % 9 + 1) : 0);
        }
        const double amount = static_cast<double>(fen) / 100.0;
        const std::string text = MoneyToCnText(amount);
        ASSERT_EQ(text, ReferenceText(fen));
        ASSERT_EQ(ReadBackFen(text), fen) << text;
        ASSERT_EQ(ReadBackFen(MoneyToCnText(-amount)), -fen) << text;
    }
}

TEST(MoneyToCnText, RandomAmountsReadBack) {
    std::mt19937_64 random(11);
    for (int i = 0; i < 30000; ++i) {
        const int64_t fen = static_cast<int64_t>(random() % 1000000000000000);
        const std::string text = MoneyToCnText(static_cast<double>(fen) / 100.0);
        ASSERT_EQ(ReadBackFen(text), fen) << text;
    }
}

} // namespace
