// MoneyToCnText: an amount in Chinese capital figures.
//
// The text is built digit by digit with a unit behind every digit, then tidied by a fixed chain
// of replacements: a zero drops the small unit behind it, runs of zeros shrink to one, and the
// big units 万, 亿 and 元 swallow the zero in front of them.
#include "textfuncs/fixed_point.h"
#include "textfuncs/replace_all.h"
#include "textfuncs/textfuncs.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace textfuncs {

namespace {

// Capital figures for the digits 0 to 9.
constexpr std::array<std::string_view, 10> kCnDigits = {"零", "壹", "贰", "叁", "肆",
                                                        "伍", "陆", "柒", "捌", "玖"};

// The unit of the digit k places left of the last fen digit.
constexpr std::array<std::string_view, 15> kCnUnits = {
    "分", "角", "元", "拾", "佰", "仟", "万", "拾", "佰", "仟", "亿", "拾", "佰", "仟", "万"};

struct Replacement {
    std::string_view oldText;
    std::string_view newText;
};

// clang-format off

// A zero drops the small unit behind it; a zero fen closes the text.
constexpr Replacement kZeroUnitSteps[] = {
    {"零仟", "零"},
    {"零佰", "零"},
    {"零拾", "零"},
    {"零角", "零"},
    {"零分", "整"},
};

// Runs of up to four zeros shrink to one in two passes; then the big units take the zero in
// front of them.
constexpr Replacement kZeroRunSteps[] = {
    {"零零", "零"},
    {"零零", "零"},
    {"零亿", "亿"},
    {"零万", "万"},
    {"零元", "元"},
};

// An empty 万 group behind 亿 is read as a zero. Where the digits after it start with a zero
// too, that gives a second 零, which the middle step removes again.
constexpr Replacement kClosingSteps[] = {
    {"亿万", "亿零"},
    {"亿零零", "亿零"},
    {"零整", "整"},
};

// clang-format on

constexpr std::string_view kMinus = "负";
constexpr std::string_view kZeroAmount = "零元整";

// Amounts from 10^13 yuan up have more digits than there are units.
constexpr double kAmountLimit = 1e13;

template <size_t N> std::string ApplySteps(std::string text, const Replacement (&steps)[N]) {
    for (const Replacement& step : steps) {
        if (text.find(step.oldText) != std::string::npos) { // most steps find nothing
            text = ReplaceAll(text, step.oldText, step.newText);
        }
    }
    return text;
}

} // namespace

std::string MoneyToCnText(double amount) {
    if (!std::isfinite(amount) || std::fabs(amount) >= kAmountLimit) {
        return {};
    }
    const bool negative = amount < 0;

    // The product is exact in extended precision: 53 significant bits times 100 fit in 64.
    const long double fen = static_cast<long double>(std::fabs(amount)) * 100.0L;
    const std::optional<uint64_t> rounded = FixedPointWhole(fen);
    if (!rounded) {
        return {};
    }
    if (*rounded == 0) { // also for a negative amount: no bare sign
        return std::string(kZeroAmount);
    }

    char digitBuffer[24];
    const auto [digitsEnd, error] =
        std::to_chars(std::begin(digitBuffer), std::end(digitBuffer), *rounded);
    const std::string_view digits(digitBuffer, static_cast<size_t>(digitsEnd - digitBuffer));
    if (error != std::errc() || digits.size() > kCnUnits.size()) {
        return {};
    }

    std::string text;
    text.reserve((digits.size() * 2 + 1) * kMinus.size());
    if (negative) {
        text.append(kMinus);
    }
    for (size_t i = 0; i < digits.size(); ++i) {
        text.append(kCnDigits[static_cast<size_t>(digits[i] - '0')]);
        text.append(kCnUnits[digits.size() - 1 - i]);
    }

    text = ApplySteps(std::move(text), kZeroUnitSteps);
    text = ApplySteps(std::move(text), kZeroRunSteps);
    return ApplySteps(std::move(text), kClosingSteps);
}

} // namespace textfuncs
