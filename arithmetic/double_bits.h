// The IEEE 754 double as bits: its fields and the constants that describe
// them, in one place for every piece of code that takes a double apart or
// puts one together (with std::bit_cast).
//
// Constants only: the SIMD kernel files include this too, and inline code
// they compiled for their own instruction set could be the copy the linker
// keeps for the whole program.
//
// A finite double of 0 or more is, by its 64-bit pattern,
//   sign (1 bit, here 0) | biased exponent (11 bits) | fraction (52 bits);
// a biased exponent b of 1 … 2046 stands for 2^(b - 1023) * 1.fraction,
// b = 0 for the subnormals fraction * 2^-1074 (and zero), b = 2047 for
// infinity and NaN.
#pragma once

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

}  // namespace powersum
