#include "textfuncs/fixed_point.h"

#include <cfloat>
#include <cmath>

namespace textfuncs {

static_assert(LDBL_MANT_DIG == 64, "extended precision needs the x87 80-bit long double");

namespace {

// Wide enough to hold a 64-bit significand scaled by ten while its binary point sits up to
// 65 places from the right.
__extension__ using Uint128 = unsigned __int128;

constexpr int kSignificantDigits = 18;

int DecimalDigitCount(uint64_t n) {
    int count = 0;
    for (; n != 0; n /= 10) {
        ++count;
    }
    return count;
}

uint64_t PowerOfTen(int exponent) {
    uint64_t result = 1;
    for (int i = 0; i < exponent; ++i) {
        result *= 10;
    }
    return result;
}

} // namespace

std::optional<uint64_t> FixedPointWhole(long double value) {
    if (!(value >= 0.0L && value < 1e18L)) {
        return std::nullopt;
    }
    // Below 0.25 the 18-digit rounding cannot reach one half, so the whole number is zero. The
    // cut also keeps the binary point within 65 places of the significand's last bit.
    if (value < 0.25L) {
        return 0;
    }

    // value == significand / 2^fractionBits, exactly.
    int exponent = 0;
    const long double mantissa = std::frexp(value, &exponent); // in [0.5, 1)
    const auto significand = static_cast<uint64_t>(std::ldexp(mantissa, 64));
    const int fractionBits = 64 - exponent; // from 4 (near 10^18) to 65 (at 0.25)

    const Uint128 one = Uint128{1} << fractionBits;
    const Uint128 fractionMask = one - 1;
    const uint64_t wholePart = static_cast<uint64_t>(Uint128{significand} >> fractionBits);
    Uint128 fraction = Uint128{significand} & fractionMask; // numerator over `one`

    // From 0.25 up, the first significant digit is either in the whole part or the first
    // decimal, so the 18 significant digits are the whole part's digits and then decimals.
    const int decimals = kSignificantDigits - DecimalDigitCount(wholePart);

    // The 18 significant digits as one integer (value * 10^decimals, truncated).
    uint64_t digits = wholePart;
    for (int i = 0; i < decimals; ++i) {
        fraction *= 10;
        digits = digits * 10 + static_cast<uint64_t>(fraction >> fractionBits);
        fraction &= fractionMask;
    }

    // First stage: what is left below the 18th digit decides, ties to even.
    const Uint128 half = one >> 1;
    if (fraction > half || (fraction == half && (digits & 1) != 0)) {
        ++digits;
    }

    // Second stage: the decimal to a whole number, halves up.
    const uint64_t scale = PowerOfTen(decimals);
    const uint64_t remainder = digits % scale;
    return digits / scale + (remainder * 2 >= scale ? 1 : 0);
}

} // namespace textfuncs
