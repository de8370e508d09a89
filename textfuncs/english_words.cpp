// English words for numbers and amounts.
//
// The words of every group of three digits are made at compile time, so a text is a few copies
// of fixed-size table entries into one buffer; the whole and cent parts of a number are read
// exactly from its bits. One allocation per text, no floating-point rounding.
#include "textfuncs/textfuncs.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace textfuncs {

namespace {

// A word or connecting text in a fixed 24 bytes, so that copying it is a few moves.
struct Piece {
    std::array<char, 24> text{};
    uint8_t size = 0;

    constexpr Piece() = default;
    constexpr Piece(std::string_view first, std::string_view second = {},
                    std::string_view third = {}) {
        for (std::string_view part : {first, second, third}) {
            for (char c : part) {
                text[size++] = c;
            }
        }
    }
};

// kUnitWords[n] for n from 1 to 19.
constexpr std::array<std::string_view, 20> kUnitWords = {
    "",         "One",     "Two",     "Three",     "Four",     "Five",    "Six",
    "Seven",    "Eight",   "Nine",    "Ten",       "Eleven",   "Twelve",  "Thirteen",
    "Fourteen", "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};

// kTenWords[n] for the tens digit n from 2 to 9; ten to nineteen come from kUnitWords.
constexpr std::array<std::string_view, 10> kTenWords = {
    "", "", "Twenty", "Thirty", "Forty", "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};

// The words of 1 to 99: "Nineteen", "Twenty", "Twenty-One" ...
constexpr std::array<Piece, 100> kBelowHundred = [] {
    std::array<Piece, 100> words{};
    for (size_t n = 1; n < 100; ++n) {
        if (n < 20) {
            words[n] = Piece(kUnitWords[n]);
        } else if (n % 10 == 0) {
            words[n] = Piece(kTenWords[n / 10]);
        } else {
            words[n] = Piece(kTenWords[n / 10], "-", kUnitWords[n % 10]);
        }
    }
    return words;
}();

// The digit words with " Hundred " behind them: kHundreds[withAnd][digit], where withAnd adds
// the "And" that leads to a non-zero rest. The digit 0 writes nothing.
constexpr std::array<Piece, 10> MakeHundreds(std::string_view connector) {
    std::array<Piece, 10> words{};
    for (size_t n = 1; n < 10; ++n) {
        words[n] = Piece(kUnitWords[n], connector);
    }
    return words;
}
constexpr std::array<std::array<Piece, 10>, 2> kHundreds = {MakeHundreds(" Hundred "),
                                                            MakeHundreds(" Hundred And ")};

// The words of 0 to 999 (0 has none) as kGroups[withAnd][n], in fixed 32-byte entries.
struct GroupWords {
    std::array<char, 32> text{};
    uint8_t size = 0;
};
constexpr std::array<std::array<GroupWords, 1000>, 2> kGroups = [] {
    std::array<std::array<GroupWords, 1000>, 2> groups{};
    for (size_t withAnd = 0; withAnd < 2; ++withAnd) {
        for (size_t n = 0; n < 1000; ++n) {
            GroupWords& entry = groups[withAnd][n];
            const size_t rest = n % 100;
            for (const Piece* piece :
                 {&kHundreds[withAnd != 0 && rest != 0][n / 100], &kBelowHundred[rest]}) {
                for (size_t i = 0; i < piece->size; ++i) {
                    entry.text[entry.size++] = piece->text[i];
                }
            }
        }
    }
    return groups;
}();

// The big units, largest first; the count in front of each is worded without "And".
constexpr std::array<Piece, 3> kScales = {Piece(" Billion, "), Piece(" Million "),
                                          Piece(" Thousand ")};

constexpr Piece kAndCents(" And Cents ");
constexpr Piece kCents(" Cents ");
constexpr Piece kOnly(" Only");

// The largest accepted input: the double nearest to 4294967295.99, which is below it, so that
// comparing doubles gives what comparing with the exact bound in extended precision gives.
constexpr double kUpperBound = 4294967295.99;
static_assert(static_cast<long double>(kUpperBound) <= 4294967295.99L);

// Below 2^-12 the cents round to zero and nothing is written.
constexpr double kSmallestWritten = 0x1p-12;

class Words {
public:
    void append(const Piece& piece) {
        std::memcpy(bytes_ + size_, piece.text.data(), piece.text.size());
        size_ += piece.size;
    }

    // 0 to 999, with "And" between a hundred and the rest when withAnd is set: one copy, and no
    // branches on the digits, which are unforeseeable in real amounts.
    void appendGroup(uint32_t n, bool withAnd) {
        const GroupWords& group = kGroups[withAnd][n];
        std::memcpy(bytes_ + size_, group.text.data(), group.text.size());
        size_ += group.size;
    }

    void appendNumber(uint32_t n, bool withAnd) {
        if (n < 1000) {
            appendGroup(n, withAnd);
            return;
        }
        const std::array<uint32_t, kScales.size()> counts = {n / 1000000000, n / 1000000 % 1000,
                                                             n / 1000 % 1000};
        for (size_t i = 0; i < kScales.size(); ++i) {
            if (counts[i] != 0) {
                appendGroup(counts[i], false);
                append(kScales[i]);
            }
        }
        appendGroup(n % 1000, true);
    }

    std::string str() const { return std::string(bytes_, size_); }

private:
    // The longest text is below 200 bytes; a copy writes up to 32 bytes past its end.
    char bytes_[256];
    size_t size_ = 0;
};

// The words of value, with " Only" behind a number without cents when closeWhole is set.
std::string NumberWords(double value, bool closeWhole) {
    if (!(value >= kSmallestWritten && value <= kUpperBound)) {
        return {}; // also zero, negatives, not-a-number, and amounts of no whole cent
    }
    // The value in 64.64 fixed point, exact: from 2^-12 up to 2^32 a double's bits lie between
    // 2^31 and 2^-64. Read from its bits, with no conversions that branch on the value.
    __extension__ using Uint128 = unsigned __int128;
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint64_t significand = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    const int exponent = static_cast<int>(bits >> 52) - 1075; // value = significand * 2^exponent
    const Uint128 fixedPoint = Uint128{significand} << (exponent + 64);
    uint64_t whole = static_cast<uint64_t>(fixedPoint >> 64);
    const auto fraction = static_cast<uint64_t>(fixedPoint);

    // Cents to nearest, ties to even, on the exact fraction * 100.
    const Uint128 hundredths = Uint128{fraction} * 100;
    auto cents = static_cast<uint32_t>(hundredths >> 64);
    const auto rest = static_cast<uint64_t>(hundredths);
    constexpr uint64_t kHalf = uint64_t{1} << 63;
    if (rest > kHalf || (rest == kHalf && cents % 2 != 0)) {
        ++cents;
    }

    // Cents that round to a whole unit carry into it; the bound keeps the sum within 32 bits
    // (4294967295.99 has at most 98.99997 cents above its whole part).
    if (cents == 100) {
        ++whole;
        cents = 0;
    }
    if (whole > UINT32_MAX) {
        return {};
    }

    Words words;
    words.appendNumber(static_cast<uint32_t>(whole), true);
    if (cents != 0) {
        words.append(whole != 0 ? kAndCents : kCents);
        words.appendNumber(cents, true);
    } else if (closeWhole && whole != 0) {
        words.append(kOnly);
    }
    return words.str();
}

} // namespace

std::string EnglishWords(uint32_t n, bool withAnd) {
    Words words;
    words.appendNumber(n, withAnd);
    return words.str();
}

std::string NumberToEnText(double value) {
    return NumberWords(value, false);
}

std::string MoneyToEnText(double amount) {
    return NumberWords(amount, true);
}

} // namespace textfuncs
