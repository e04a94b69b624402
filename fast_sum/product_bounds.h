// The constants of the kernel's exact products where the instruction set
// has no fused multiply-add (sum_kernel_products-inl.h): Veltkamp's split
// of a factor into halves whose products are exact, and the scale that
// keeps Dekker's product of them finite, each derived from the bits of a
// double (arithmetic/double_bits.h), each with its reason. Constants only.
#pragma once

#include <cstdint>

#include "arithmetic/double_bits.h"

namespace powersum::fast_sum {

// The split multiplies by 2^27 + 1: the high half keeps the upper 53 - 27
// bits, the low half the rest in 26 bits with its sign.
inline constexpr int kSplitBits = (kDoubleSignificandBits + 1) / 2;
inline constexpr double kSplitter = static_cast<double>((std::uint64_t{1} << kSplitBits) + 1);
// So a product of two halves, of 52 bits at most, is exact.
static_assert(2 * (kDoubleSignificandBits - kSplitBits) <= kDoubleSignificandBits);

// Both factors are scaled by 2^-60 first: a scale of 2^-28 or less keeps a
// factor below 2^1024 finite in the split, and far from that bound any
// choice gives the same errors.
inline constexpr int kDekkerScaleDownBits = 60;
static_assert(kDekkerScaleDownBits >= kSplitBits + 1);
// And the lowest bit of a product of two scaled factors of 1 or more,
// 2^(-2 * (60 + 52)), stays in the normal range: nothing underflows.
static_assert(-2 * (kDekkerScaleDownBits + kDoubleFractionBits) >= kDoubleMinExponent);
inline constexpr double kDekkerScaleDownInverse =
    static_cast<double>(std::uint64_t{1} << kDekkerScaleDownBits);
inline constexpr double kDekkerScaleDown = 1.0 / kDekkerScaleDownInverse;
// The product and its error come out scaled by the square, 2^-120, which
// 2^120 takes back exactly.
inline constexpr double kDekkerScaleUp = kDekkerScaleDownInverse * kDekkerScaleDownInverse;

}  // namespace powersum::fast_sum
