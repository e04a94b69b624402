// The two-step rounding of a product (to a 64-bit significand, then to a
// double) with hardware doubles and a fused multiply-add, for the kernel
// files that are compiled with FMA enabled.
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
//
// Everything here has internal linkage: each kernel file keeps its own copy,
// compiled for its own instruction set.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace powersum::fast_sum {
namespace {

inline std::uint64_t BitsOf(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline double DoubleOf(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline constexpr std::uint64_t kExponentMask = 0x7FF0000000000000;
// Subtracted from a double's exponent field: 2^(e - 53) is half a unit in
// the last place of a double 2^e * 1.f.
inline constexpr std::uint64_t kHalfUnitShift = std::uint64_t{53} << 52;
// The lowest |e| the first rounding takes onto the midpoint: h * (1 - 2^-11).
inline constexpr double kNearHalf = 1.0 - 0x1p-11;
// The scale of the quick test that lets a SIMD kernel skip the second look
// in almost every product: fma(e, kSuspectScale, p) moves away from p for
// every |e| >= h * (1 - 2^-11), since (1 - 2^-11) * kSuspectScale > 1, and
// stays at p for all |e| below h / kSuspectScale (about h * (1 - 2^-11)),
// except beside a power of two.
inline constexpr double kSuspectScale = 1.0 + 0x1p-11 + 0x1p-21;

// a * b under the two-step rule, for a, b of 1 or more; +infinity (or NaN)
// when it overflows.
inline double TwoStepProduct(double a, double b) {
  const double product = a * b;
  const double error = std::fma(a, b, -product);
  std::uint64_t bits = BitsOf(product);
  if ((bits & 1) != 0) {
    const double half_unit = DoubleOf((bits & kExponentMask) - kHalfUnitShift);
    const double distance = std::fabs(error);
    if (distance >= half_unit * kNearHalf && distance < half_unit) {
      bits = error > 0 ? bits + 1 : bits - 1;
    }
  }
  return DoubleOf(bits);
}

// PowerOf(k, m) by binary exponentiation under the two-step rule; the first
// square of an integer k below 2^32 is exact in 64 bits, so one rounding
// gives it.
inline double TwoStepPower(double k, std::int32_t m) {
  double result = 1.0;
  bool result_is_one = true;
  double power = k;
  bool first_square = true;
  for (;;) {
    if (m % 2 != 0) {
      result = result_is_one ? power : TwoStepProduct(result, power);
      result_is_one = false;
    }
    m /= 2;
    if (m == 0) return result;
    power = first_square ? power * power : TwoStepProduct(power, power);
    first_square = false;
  }
}

}  // namespace
}  // namespace powersum::fast_sum
