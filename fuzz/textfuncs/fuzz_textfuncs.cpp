// Fuzz target for the text converters: no crash, and only text of each converter's alphabet.
//
// Input: 8 bytes double amount, 8 bytes int64 milliseconds, 1 flag byte (bit 0: withAnd, bit 1:
// take the format from the rest of the input instead of "mmm.dd,yyyy"), 4 bytes uint32, then
// the format text. Short inputs are padded with zeros.
#include "textfuncs/textfuncs.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kFormat = "mmm.dd,yyyy";

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Every three-byte character the Chinese money text may hold.
bool IsMoneyCharacter(std::string_view ch) {
    constexpr std::string_view alphabet = "零壹贰叁肆伍陆柒捌玖分角元拾佰仟万亿负整";
    for (size_t at = 0; at < alphabet.size(); at += 3) {
        if (alphabet.substr(at, 3) == ch) {
            return true;
        }
    }
    return false;
}

void CheckMoneyCn(double amount) {
    const std::string text = textfuncs::MoneyToCnText(amount);
    Require(text.size() % 3 == 0);
    for (size_t at = 0; at < text.size(); at += 3) {
        const std::string_view ch = std::string_view(text).substr(at, 3);
        Require(IsMoneyCharacter(ch));
        Require(ch != "负" || at == 0);
    }
    // Amounts up to 9999999999999.994140625 in magnitude have a text, larger ones do not.
    const bool covered = std::isfinite(amount) && std::fabs(amount) < 9999999999999.996;
    Require(text.empty() != covered);
    if (!text.empty()) {
        const std::string_view last = std::string_view(text).substr(text.size() - 3);
        Require(last == "整" || last == "分");
    }
    // A negative amount is its magnitude's text behind 负, unless it rounds to zero.
    if (covered && amount < 0) {
        const std::string magnitude = textfuncs::MoneyToCnText(-amount);
        Require(text == (magnitude == "零元整" ? magnitude : "负" + magnitude));
    }
}

bool IsEnglishText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' || c == '-' || c == ',';
    });
}

void CheckEnglish(double value, uint32_t number, bool withAnd) {
    const std::string numberText = textfuncs::NumberToEnText(value);
    const std::string moneyText = textfuncs::MoneyToEnText(value);
    Require(IsEnglishText(numberText));
    Require(IsEnglishText(moneyText));
    Require(moneyText == numberText || moneyText == numberText + " Only");
    if (!(value > 0 && value <= 4294967295.99)) {
        Require(numberText.empty() && moneyText.empty());
    }
    const std::string words = textfuncs::EnglishWords(number, withAnd);
    Require(IsEnglishText(words));
    Require(words.empty() == (number == 0));
}

bool IsDecimal(std::string_view digits) {
    return !digits.empty() && digits.front() != '0' &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void CheckDate(textfuncs::DateTime date, std::string_view format) {
    const std::string text = textfuncs::DateToEnText(date, format);
    if (format != kFormat) {
        Require(text.empty());
        return;
    }
    if (text.empty()) { // only before year 1
        Require(date < textfuncs::DateTime{
                           std::chrono::local_days{std::chrono::year{1} / std::chrono::January / 1}
                               .time_since_epoch()});
        return;
    }
    const std::string_view view = text;
    Require(view.size() > 4 && view[3] == '.');
    Require(std::find(textfuncs::MonthNames.begin(), textfuncs::MonthNames.end(),
                      view.substr(0, 3)) != textfuncs::MonthNames.end());
    const size_t comma = view.find(',');
    Require(comma != std::string_view::npos);
    const std::string_view day = view.substr(4, comma - 4);
    Require(IsDecimal(day) && day.size() <= 2 && std::atoi(std::string(day).c_str()) <= 31);
    Require(IsDecimal(view.substr(comma + 1)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    unsigned char fixed[21] = {};
    std::memcpy(fixed, data, std::min(size, sizeof fixed));

    double amount;
    int64_t milliseconds;
    uint32_t number;
    std::memcpy(&amount, fixed, 8);
    std::memcpy(&milliseconds, fixed + 8, 8);
    const uint8_t flags = fixed[16];
    std::memcpy(&number, fixed + 17, 4);
    const std::string_view rest =
        size > sizeof fixed ? std::string_view(reinterpret_cast<const char*>(data) + sizeof fixed,
                                               size - sizeof fixed)
                            : std::string_view();

    CheckMoneyCn(amount);
    CheckEnglish(amount, number, (flags & 1) != 0);
    CheckDate(textfuncs::DateTime{std::chrono::milliseconds{milliseconds}},
              (flags & 2) != 0 ? rest : kFormat);
    return 0;
}
