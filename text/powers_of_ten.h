// The powers of ten by which the number text scales a value, each held as
// the value nearest to the exact power in the 64-bit-significand format.
//
// Any exponent below 5120 is reached with at most three factors: 10^(n mod
// 32), 10^(32 * ((n div 32) mod 16)) and 10^(512 * (n div 512)).
#pragma once

#include <array>
#include <cstddef>

#include "arithmetic/extended.h"

namespace powersum {

struct PowerOfTen {
  int decimal_exponent;  // the n of 10^n
  Extended value;
};

// 10^0 .. 10^31, then 10^32 .. 10^480 in steps of 32, then 10^512 .. 10^4608
// in steps of 512: 32 + 15 + 9 rows, in that order.
inline constexpr std::size_t kUnitPowerCount = 32;
inline constexpr std::size_t kThirtyTwoStepCount = 15;
inline constexpr std::size_t kFiveTwelveStepCount = 9;
inline constexpr std::size_t kPowerOfTenCount =
    kUnitPowerCount + kThirtyTwoStepCount + kFiveTwelveStepCount;

extern const std::array<PowerOfTen, kPowerOfTenCount> kPowersOfTen;

// 10^n for n = 0..31.
inline Extended TenToThe(int n) { return kPowersOfTen[n].value; }

// 10^(32 * m) for m = 1..15.
inline Extended TenToThe32Times(int m) { return kPowersOfTen[kUnitPowerCount + m - 1].value; }

// 10^(512 * j) for j = 1..9.
inline Extended TenToThe512Times(int j) {
  return kPowersOfTen[kUnitPowerCount + kThirtyTwoStepCount + j - 1].value;
}

}  // namespace powersum
