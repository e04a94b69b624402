// The IEEE 754 double as bits: its fields, the constants that describe them
// and the few operations that take a double apart, put one together
// (with std::bit_cast) and round a significand to fewer bits, in one place
// for every piece of code that does so.
//
// The operations have internal linkage: the SIMD kernel files include this
// too, and an inline function they compiled for their own instruction set
// could otherwise be the copy the linker keeps for the whole program.
//
// A finite double of 0 or more is, by its 64-bit pattern,
//   sign (1 bit, here 0) | biased exponent (11 bits) | fraction (52 bits);
// a biased exponent b of 1 … 2046 stands for 2^(b - 1023) * 1.fraction,
// b = 0 for the subnormals fraction * 2^-1074 (and zero), b = 2047 for
// infinity and NaN.
#pragma once

#include <bit>
#include <climits>
#include <cstdint>

namespace powersum {

// The stored fraction bits, behind an implicit leading bit.
inline constexpr int kDoubleFractionBits = 52;
// The significand with its leading bit.
inline constexpr int kDoubleSignificandBits = kDoubleFractionBits + 1;
inline constexpr std::uint64_t kDoubleFractionMask = (std::uint64_t{1} << kDoubleFractionBits) - 1;
// The implicit leading bit of a normal double, as it stands in front of the
// fraction: 2^52.
inline constexpr std::uint64_t kDoubleLeadingBit = std::uint64_t{1} << kDoubleFractionBits;
// 2^53, one past the largest significand: from here on not every whole
// number is a double.
inline constexpr std::uint64_t kDoubleSignificandEnd = kDoubleLeadingBit << 1;
inline constexpr double kDoubleExactIntegerEnd = static_cast<double>(kDoubleSignificandEnd);

// The exponent field: 11 bits, biased by 2^10 - 1.
inline constexpr int kDoubleExponentFieldBits = 11;
inline constexpr std::uint64_t kDoubleExponentFieldMask =
    (std::uint64_t{1} << kDoubleExponentFieldBits) - 1;
inline constexpr int kDoubleExponentBias = (1 << (kDoubleExponentFieldBits - 1)) - 1;
// The exponent field in its place in the bit pattern.
inline constexpr std::uint64_t kDoubleExponentMask = kDoubleExponentFieldMask
                                                     << kDoubleFractionBits;

// The exponent of the smallest normal double, 2^-1022; below it the
// significand keeps its place and loses bits (subnormals).
inline constexpr int kDoubleMinExponent = 1 - kDoubleExponentBias;
// The exponent of the largest finite double, (2^53 - 1) * 2^971.
inline constexpr int kDoubleMaxExponent = kDoubleExponentBias;
// The weight of a subnormal's lowest bit, the smallest positive double.
inline constexpr int kDoubleMinSubnormalExponent = kDoubleMinExponent - kDoubleFractionBits;

// The bit pattern of +infinity: every pattern of a positive value at or
// above it is no finite double.
inline constexpr std::uint64_t kDoubleInfinityBits = kDoubleExponentMask;

// The x87 extended format's significand, the precision of the first
// rounding, keeps 64 bits: 11 more than a double's 53.
inline constexpr int kExtendedSignificandBits = 64;
inline constexpr int kExtendedExtraBits = kExtendedSignificandBits - kDoubleSignificandBits;

// The first rounding moves a value by at most half its own unit, which is
// 2^-12 of a double's unit: only a value within that band of a half unit
// of the double can become a tie of the second rounding.
inline constexpr int kTieBandBits = kExtendedExtraBits + 1;
inline constexpr double kTieBand = 1.0 / static_cast<double>(std::uint64_t{1} << kTieBandBits);

namespace {

// The exponent field of a double, sign ignored: 0 for zero and the
// subnormals, 2047 for infinity and NaN.
constexpr int BiasedExponent(double value) {
  return static_cast<int>((std::bit_cast<std::uint64_t>(value) >> kDoubleFractionBits) &
                          kDoubleExponentFieldMask);
}

// The exponent e of a normal double, 2^e <= |value| < 2^(e+1).
constexpr int ExponentOf(double value) { return BiasedExponent(value) - kDoubleExponentBias; }

// The significand of a normal double with its leading bit, 2^52 … 2^53 - 1:
// |value| = significand * 2^(ExponentOf(value) - 52).
constexpr std::uint64_t SignificandOf(double value) {
  return (std::bit_cast<std::uint64_t>(value) & kDoubleFractionMask) | kDoubleLeadingBit;
}

// The bit pattern of significand * 2^(exponent - 52), for an exponent of
// kDoubleMinExponent or more and a significand up to 2^53. The leading bit
// 2^52 becomes the first unit of the exponent field, so the pattern comes
// out right for a normal significand, for a significand of 2^53 (a rounding
// that carried out: the next power of two), and at kDoubleMinExponent for a
// significand below 2^52 (a subnormal). Beyond the largest double the
// pattern reaches kDoubleInfinityBits or more.
constexpr std::uint64_t PatternOfFields(int exponent, std::uint64_t significand) {
  return (static_cast<std::uint64_t>(exponent + kDoubleExponentBias - 1) << kDoubleFractionBits) +
         significand;
}

// The double of PatternOfFields, which must be finite.
constexpr double FromFields(int exponent, std::uint64_t significand) {
  return std::bit_cast<double>(PatternOfFields(exponent, significand));
}

// 2^exponent, for an exponent of a normal double.
constexpr double PowerOfTwo(int exponent) { return FromFields(exponent, kDoubleLeadingBit); }

// `magnitude` shifted right by `shift` places (1 or more), rounded to
// nearest with ties to even: the rounding of both steps of the rule.
// `sticky` tells that nonzero bits lie below `magnitude`'s lowest bit, so
// that a dropped half is above a half. The result is the truncated value or
// one above it. Unsigned is any unsigned integer type of 64 or 128 bits
// with the usual operators.
template <class Unsigned>
constexpr Unsigned ShiftRightRoundedToEven(Unsigned magnitude, int shift, bool sticky = false) {
  constexpr int kBits = static_cast<int>(sizeof(Unsigned) * CHAR_BIT);
  if (shift >= kBits) {
    // No bit is kept. At a shift of exactly the width the top bit is the
    // half and the value can still round up to one; beyond it, the value
    // is below one half and rounds to zero.
    if (shift > kBits) return Unsigned{0};
    const Unsigned half = Unsigned{1} << (kBits - 1);
    return (magnitude > half || (magnitude == half && sticky)) ? Unsigned{1} : Unsigned{0};
  }
  const Unsigned kept = magnitude >> shift;
  const Unsigned dropped = magnitude - (kept << shift);
  const Unsigned half = Unsigned{1} << (shift - 1);
  const bool above_half = dropped > half || (dropped == half && sticky);
  const bool tie = dropped == half && !sticky;
  if (above_half || (tie && (kept & Unsigned{1}) != Unsigned{0})) return kept + Unsigned{1};
  return kept;
}

}  // namespace
}  // namespace powersum
