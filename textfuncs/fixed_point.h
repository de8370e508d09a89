// Decimal rounding of an extended-precision value as the old fixed-point number output did it.
// Internal to textfuncs; declared here so that tests can check it on its own.
#pragma once

#include <cstdint>
#include <optional>

namespace textfuncs {

// The whole number that a fixed-point format with 18 significant digits and no decimals writes
// for value: value is first rounded to 18 significant decimal digits (ties to even), and that
// decimal is then rounded to a whole number with a fraction of one half or more going up.
// Both stages are exact (no intermediate binary rounding). Values from 0 up to, but not
// including, 10^18 are handled; anything else (negative, not a number, larger) gives nullopt.
std::optional<uint64_t> FixedPointWhole(long double value);

// The same for the exact binary fraction significand / 2^fractionBits (fractionBits >= 0), which
// must be below 10^18. Callers that hold such a value exactly need no extended precision.
uint64_t FixedPointWhole(uint64_t significand, int fractionBits);

} // namespace textfuncs
