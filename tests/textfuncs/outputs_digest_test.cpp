// A digest of every converter's texts over a fixed, varied set of 400,000 inputs: amounts with
// two and three decimals at every magnitude, arbitrary bit patterns, values next to the halves
// and to the range limits. The expected digests were taken from the converters before they were
// rewritten for speed, so any change of any text shows here; the other tests of this folder say
// which texts are right.
#include "textfuncs/textfuncs.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// FNV-1a, 64 bits, over each text and a separating newline.
class Digest {
public:
    void add(const std::string& text) {
        for (const char c : text) {
            mix(static_cast<unsigned char>(c));
        }
        mix('\n');
    }
    uint64_t value() const { return hash_; }

private:
    void mix(unsigned char byte) {
        hash_ ^= byte;
        hash_ *= 0x100000001b3u;
    }
    uint64_t hash_ = 0xcbf29ce484222325u;
};

double FromBits(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The inputs, made from the raw output of a fixed generator (whose sequence the language fixes).
std::vector<double> Inputs() {
    std::mt19937_64 random(20240305);
    std::vector<double> values;
    for (int i = 0; i < 150000; ++i) { // amounts in fen or mills, at every magnitude
        uint64_t scale = 1;
        for (uint64_t digits = random() % 17; digits > 0; --digits) {
            scale *= 10;
        }
        const double units = static_cast<double>(random() % scale);
        const double amount = units / (i % 3 == 0 ? 1000.0 : 100.0);
        values.push_back(i % 8 == 0 ? -amount : amount);
    }
    for (int i = 0; i < 50000; ++i) { // any bit pattern: NaN, infinities, tiny and huge values
        values.push_back(FromBits(random()));
    }
    for (int i = 0; i < 100000; ++i) { // log-uniform from 2^-30 to 2^50
        const double mantissa = static_cast<double>(random() >> 11) / 9007199254740992.0;
        values.push_back(std::ldexp(1.0 + mantissa, static_cast<int>(random() % 81) - 30));
    }
    for (int i = 0; i < 100000; ++i) { // a few steps around a half cent or fen
        const double half = (static_cast<double>(random() % 10000000000000) + 0.5) / 100.0;
        double value = half;
        for (uint64_t steps = random() % 4; steps > 0; --steps) {
            value = std::nextafter(value, i % 2 == 0 ? 0.0 : 1e300);
        }
        values.push_back(value);
    }
    for (const double limit :
         {4294967295.99, 4294967296.0, 1e13, 9999999999999.995, 1.0, 0.005, 0.995, 1e-300}) {
        double below = limit, above = limit;
        for (int i = 0; i < 100; ++i) {
            values.push_back(below);
            values.push_back(above);
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, 1e300);
        }
    }
    return values;
}

TEST(ConverterOutputs, MatchTheDigestsOfTheCheckedTexts) {
    Digest moneyCn, numberEn, moneyEn, words;
    for (const double value : Inputs()) {
        moneyCn.add(textfuncs::MoneyToCnText(value));
        numberEn.add(textfuncs::NumberToEnText(value));
        moneyEn.add(textfuncs::MoneyToEnText(value));
    }
    std::mt19937_64 random(7);
    for (int i = 0; i < 100000; ++i) {
        const auto number = static_cast<uint32_t>(random() >> (random() % 32));
        words.add(textfuncs::EnglishWords(number, i % 2 == 0));
    }
    EXPECT_EQ(moneyCn.value(), 0xfafbd82201dc0560u);
    EXPECT_EQ(numberEn.value(), 0x84d146294742ecc2u);
    EXPECT_EQ(moneyEn.value(), 0x7cd6fe6b3952bb26u);
    EXPECT_EQ(words.value(), 0xbc618fe071f6f75fu);
}

} // namespace
