#include "textfuncs/fixed_point.h"

#include <array>
#include <cfloat>
#include <cstring>

namespace textfuncs {

static_assert(LDBL_MANT_DIG == 64, "extended precision needs the x87 80-bit long double");

namespace {

// Wide enough for a 64-bit significand times 2 * 10^18, and for 10^18 shifted left 65 places.
__extension__ using Uint128 = unsigned __int128;

constexpr int kSignificantDigits = 18;

constexpr std::array<uint64_t, kSignificantDigits + 1> kPowersOfTen = [] {
    std::array<uint64_t, kSignificantDigits + 1> powers{};
    uint64_t power = 1;
    for (uint64_t& entry : powers) {
        entry = power;
        power *= 10;
    }
    return powers;
}();

// The number of decimal digits of n (none for 0), for n below 10^18: the bit length gives the
// count or one less (1233 / 4096 is just above log10(2)), and one comparison decides.
int DecimalDigitCount(uint64_t n) {
    const int bits = 64 - __builtin_clzll(n | 1);
    const int atLeast = (bits * 1233) >> 12;
    return atLeast + (n >= kPowersOfTen[atLeast] ? 1 : 0);
}

} // namespace

std::optional<uint64_t> FixedPointWhole(long double value) {
    if (!(value >= 0.0L && value < 1e18L)) {
        return std::nullopt;
    }
    // The x87 format: a 64-bit significand with its leading one, then the sign and a 15-bit
    // exponent biased by 16383.
    uint64_t significand;
    uint16_t signAndExponent;
    std::memcpy(&significand, &value, sizeof significand);
    std::memcpy(&signAndExponent, reinterpret_cast<const char*>(&value) + sizeof significand,
                sizeof signAndExponent);
    return FixedPointWhole(significand, 16383 + 63 - (signAndExponent & 0x7fff));
}

uint64_t FixedPointWhole(uint64_t significand, int fractionBits) {
    // Below 0.25 the 18-digit rounding cannot reach one half, so the whole number is zero. The
    // cut also keeps the binary point within 65 places of the significand's last bit.
    if (fractionBits > 65 || (fractionBits >= 2 && significand >> (fractionBits - 2) == 0)) {
        return 0;
    }
    const Uint128 one = Uint128{1} << fractionBits;
    const auto wholePart = static_cast<uint64_t>(Uint128{significand} >> fractionBits);
    const Uint128 fraction = Uint128{significand} & (one - 1); // numerator over `one`

    // From 0.25 up, the first significant digit is either in the whole part or the first
    // decimal, so the 18 significant digits are the whole part's digits and `decimals` more.
    const int decimals = kSignificantDigits - DecimalDigitCount(wholePart);
    if (decimals == 0) { // the first stage alone decides, ties to even
        const Uint128 half = one >> 1;
        return wholePart + (fraction > half || (fraction == half && (wholePart & 1) != 0) ? 1 : 0);
    }

    // The first stage rounds the fraction to `decimals` digits (ties to even), the second takes
    // that to a whole number with halves going up. Together: up exactly when
    // fraction * 10^decimals, rounded, reaches 10^decimals / 2, that is when
    // fraction > (1 - 10^-decimals) / 2. A fraction can never equal that bound (the bound has
    // a factor 5 in its denominator, a binary fraction has none), so no tie is left to decide.
    const uint64_t scale = kPowersOfTen[decimals];
    const bool up = 2 * Uint128{scale} * fraction > Uint128{scale - 1} << fractionBits;
    return wholePart + (up ? 1 : 0);
}

} // namespace textfuncs
