// The power sum Σ k^m (k = 1 … n), where every product and sum is rounded to
// a 64-bit significand and then stored as a double. A stored value beyond
// the largest double raises EOverflow at the step that overflowed.
#pragma once

#include <cstdint>

namespace powersum {

// base^exponent by binary exponentiation (exponent at least 1).
double PowerOf(double base, std::int32_t exponent);

// Σ PowerOf(k, m) for k = 1 … n, added in increasing k (m at least 1;
// n of 0 or below gives +0).
double SumOfPowers(std::int32_t m, std::int32_t n);

}  // namespace powersum
