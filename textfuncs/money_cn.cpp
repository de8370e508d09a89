// MoneyToCnText: an amount in Chinese capital figures.
//
// Every digit is written with the unit of its place, and zeros follow a few rules (kept in
// tables below): a zero in a small place (拾 佰 仟 角) drops its unit and a run of them is
// written as one 零 when a non-zero digit follows; a zero in a big place (元 万 亿) leaves the
// unit alone and swallows the zeros before it; a zero fen closes the text with 整. The texts are
// exactly those of the classic chain of text replacements over the digits-and-units text (零仟
// to 零, ... 零零 to 零, 零亿 to 亿, 亿万 to 亿零, 零整 to 整), written in one pass.
#include "textfuncs/fixed_point.h"
#include "textfuncs/textfuncs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

namespace textfuncs {

namespace {

// Every character of the text is three bytes of UTF-8.
constexpr size_t kCharBytes = 3;

// Capital figures for the digits 0 to 9.
constexpr std::array<std::string_view, 10> kCnDigits = {"零", "壹", "贰", "叁", "肆",
                                                        "伍", "陆", "柒", "捌", "玖"};

// The unit of the digit k places left of the last fen digit.
constexpr std::array<std::string_view, 15> kCnUnits = {
    "分", "角", "元", "拾", "佰", "仟", "万", "拾", "佰", "仟", "亿", "拾", "佰", "仟", "万"};

// What a zero digit writes, by its place.
enum class ZeroAction {
    Close,   // the fen: 整 closes the text, and the zeros before it are dropped
    Defer,   // a small unit: one 零, written only when a non-zero digit follows
    BigUnit, // 元, 万 or 亿: the unit alone; the zeros before it are dropped
};

// clang-format off
constexpr std::array<ZeroAction, 15> kZeroActions = {
    ZeroAction::Close,   // 分
    ZeroAction::Defer,   // 角
    ZeroAction::BigUnit, // 元
    ZeroAction::Defer, ZeroAction::Defer, ZeroAction::Defer,   // 拾 佰 仟
    ZeroAction::BigUnit, // 万
    ZeroAction::Defer, ZeroAction::Defer, ZeroAction::Defer,   // 拾 佰 仟
    ZeroAction::BigUnit, // 亿
    ZeroAction::Defer, ZeroAction::Defer, ZeroAction::Defer,   // 拾 佰 仟
    ZeroAction::BigUnit, // 万 (never zero: it can only be the leading digit)
};
// clang-format on

constexpr std::string_view kZero = "零";
constexpr std::string_view kYi = "亿";
constexpr std::string_view kTenThousand = "万";
constexpr std::string_view kWhole = "整";
constexpr std::string_view kMinus = "负";
constexpr std::string_view kZeroAmount = "零元整";

// Amounts from 10^13 yuan up have more digits than there are units.
constexpr double kAmountLimit = 1e13;

// The text under construction: the sign and up to fifteen digits with their units.
class CnText {
public:
    void append(std::string_view character) {
        std::memcpy(bytes_ + size_, character.data(), kCharBytes);
        size_ += kCharBytes;
    }
    bool endsWith(std::string_view character) const {
        return size_ >= kCharBytes &&
               std::memcmp(bytes_ + size_ - kCharBytes, character.data(), kCharBytes) == 0;
    }
    std::string str() const { return std::string(bytes_, size_); }

private:
    char bytes_[(1 + 2 * kCnUnits.size()) * kCharBytes];
    size_t size_ = 0;
};

} // namespace

std::string MoneyToCnText(double amount) {
    if (!std::isfinite(amount) || std::fabs(amount) >= kAmountLimit) {
        return {};
    }
    // The amount in fen, exactly: the double's 53-bit significand times 100 over a power of two
    // (an amount below 10^13 has a negative binary exponent; subnormals have no leading one).
    uint64_t bits;
    std::memcpy(&bits, &amount, sizeof bits);
    const int biasedExponent = static_cast<int>((bits >> 52) & 0x7ff);
    const uint64_t significand =
        (bits & ((uint64_t{1} << 52) - 1)) | (biasedExponent != 0 ? uint64_t{1} << 52 : 0);
    const int fractionBits = 1075 - std::max(biasedExponent, 1);
    const uint64_t fen = FixedPointWhole(significand * 100, fractionBits);
    if (fen == 0) { // also for a negative amount: no bare sign
        return std::string(kZeroAmount);
    }

    // The digits of the amount in fen, the most significant first.
    std::array<uint8_t, kCnUnits.size()> digits;
    size_t count = 0;
    for (uint64_t rest = fen; rest != 0; rest /= 10) {
        if (count == digits.size()) {
            return {}; // sixteen digits: 9999999999999.996 rounds up to 10^13
        }
        digits[count++] = static_cast<uint8_t>(rest % 10);
    }

    CnText text;
    if (amount < 0) {
        text.append(kMinus);
    }
    bool zeroPending = false;
    for (size_t place = count; place-- > 0;) {
        const uint8_t digit = digits[place];
        if (digit != 0) {
            if (zeroPending && !text.endsWith(kZero)) { // never two 零 in a row
                text.append(kZero);
            }
            text.append(kCnDigits[digit]);
            text.append(kCnUnits[place]);
            zeroPending = false;
            continue;
        }
        switch (kZeroActions[place]) {
        case ZeroAction::Close:
            text.append(kWhole);
            zeroPending = false;
            break;
        case ZeroAction::Defer:
            zeroPending = true;
            break;
        case ZeroAction::BigUnit:
            // An empty 万 group right behind 亿 is read as a zero: 壹亿零伍仟元整.
            text.append(kCnUnits[place] == kTenThousand && text.endsWith(kYi) ? kZero
                                                                              : kCnUnits[place]);
            zeroPending = false;
            break;
        }
    }
    return text.str();
}

} // namespace textfuncs
