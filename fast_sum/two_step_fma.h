// The two-step rounding of a product (to a 64-bit significand, then to a
// double) with hardware doubles and a fused multiply-add: the midpoint rule
// and its constants, which the SIMD kernels apply lane by lane, and the rule
// for one product and one power (TwoStepProduct, TwoStepPower), the scalar
// reference that the tests hold every kernel's powers to. It shares no code
// with the exact integer core. A kernel without a fused multiply-add forms
// the same error with Dekker's product instead.
//
// p = a * b is the exact product x rounded once to a double, and
// e = fma(a, b, -p) = x - p exactly. The two-step result differs from p only
// when the first rounding lands x exactly on the midpoint between p and its
// neighbour on e's side: then the tie goes to the even one of the two. With
// h half the unit in the last place of p, the 64-bit grid around that
// midpoint has the step h / 1024, so the first rounding lands on it when
// h - |e| <= h / 2048 (a grid tie goes to the midpoint, whose 64-bit
// significand is even); x on the midpoint itself needs no change. And only an
// odd p can change: an even p is already the even one. An odd p is never a
// power of two, so the neighbour below is one unit away as well. Moving to
// the neighbour is one step of the bit pattern, and from the largest double
// upward that step gives the pattern of infinity, the overflow of the rule.
// (The test |e| < h excludes no product that could move: |e| reaches h only
// where x lies on the midpoint itself, and then p is even.)
//
// Everything here has internal linkage: each kernel file keeps its own copy,
// compiled for its own instruction set. (Where a product rounds through the
// x87 unit's wider format first, p is the two-step result already: even
// where the first rounding met the midpoint, so no further move.)
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "arithmetic/binary_power.h"
#include "arithmetic/double_bits.h"

namespace powersum::fast_sum {
namespace {

inline constexpr std::uint64_t kExponentMask = kDoubleExponentMask;
// Subtracted from a double's exponent field: 2^(e - 53) is half a unit in
// the last place of a double 2^e * 1.f.
inline constexpr std::uint64_t kHalfUnitShift = std::uint64_t{kDoubleSignificandBits}
                                                << kDoubleFractionBits;
// The lowest |e| the first rounding takes onto the midpoint: h * (1 - 2^-11),
// half a step of the 64-bit grid (h / 2048) short of h: the tie band of the
// second rounding, 2^-12 of a unit, is twice that in halves of a unit.
inline constexpr double kNearHalf = 1.0 - 2 * kTieBand;

// a * b under the two-step rule, for a, b of 1 or more; +infinity (or NaN)
// when it overflows.
inline double TwoStepProduct(double a, double b) {
  const double product = a * b;
  const double error = std::fma(a, b, -product);
  auto bits = std::bit_cast<std::uint64_t>(product);
  if ((bits & 1) != 0) {
    const auto half_unit = std::bit_cast<double>((bits & kExponentMask) - kHalfUnitShift);
    const double distance = std::fabs(error);
    if (distance >= half_unit * kNearHalf && distance < half_unit) {
      bits = error > 0 ? bits + 1 : bits - 1;
    }
  }
  return std::bit_cast<double>(bits);
}

// PowerOf(k, m) by binary exponentiation under the two-step rule.
inline double TwoStepPower(double k, std::int32_t m) {
  return BinaryPower(1.0, k, m, &TwoStepProduct, [](double p) { return TwoStepProduct(p, p); });
}

}  // namespace
}  // namespace powersum::fast_sum
