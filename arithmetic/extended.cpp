#include "arithmetic/extended.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

#include "arithmetic/double_bits.h"
#include "arithmetic/uint128.h"

namespace powersum {
namespace {

#if defined(__SIZEOF_INT128__)
using Wide = unsigned __int128;
#else
using Wide = UInt128;  // 32-bit targets have no built-in 128-bit integer
#endif

// The significand width of the extended format.
constexpr int kSignificandBits = kExtendedSignificandBits;
// Twice that: the width of the exact products and sums worked on.
constexpr int kWideBits = 128;

// The number of significant bits of `magnitude`.
int BitWidth(Wide magnitude) {
  const auto high = static_cast<std::uint64_t>(magnitude >> 64);
  if (high != 0) return kWideBits - std::countl_zero(high);
  return 64 - std::countl_zero(static_cast<std::uint64_t>(magnitude));
}

// The value magnitude * 2^exponent (plus a sticky part below magnitude's
// lowest bit, when `sticky`) rounded once to a 64-bit significand.
Extended RoundToExtended(Wide magnitude, std::int64_t exponent, bool sticky) {
  if (magnitude == 0) return {};
  // Move the leading bit to bit 127, so that the 64 kept bits are the upper
  // half and everything below them (the sticky part included) decides the
  // rounding.
  const int lift = kWideBits - BitWidth(magnitude);
  magnitude <<= lift;
  std::int64_t leading = exponent - lift + (kWideBits - 1);  // the leading bit's exponent
  Wide rounded = ShiftRightRoundedToEven(magnitude, kSignificandBits, sticky);
  if ((rounded >> kSignificandBits) != 0) {
    // Rounded up to the next power of two.
    rounded >>= 1;
    ++leading;
  }
  return {static_cast<std::uint64_t>(rounded), static_cast<std::int32_t>(leading)};
}

}  // namespace

Extended ToExtended(double value) {
  if (BiasedExponent(value) == 0) {
    // Zero, or a subnormal: fraction * 2^-1074, without the leading bit.
    const std::uint64_t fraction = std::bit_cast<std::uint64_t>(value) & kDoubleFractionMask;
    if (fraction == 0) return {};
    const int shift = std::countl_zero(fraction);
    return {fraction << shift, kDoubleMinSubnormalExponent + (kSignificandBits - 1 - shift)};
  }
  return {SignificandOf(value) << kExtendedExtraBits, ExponentOf(value)};
}

Extended MultiplyExtended(Extended a, Extended b) {
  if (a.significand == 0 || b.significand == 0) return {};
  const Wide product = Wide{a.significand} * b.significand;
  // significand * 2^(exponent - 63) for both: the product's bit 0 weighs
  // 2^(ea + eb - 126).
  return RoundToExtended(product,
                         std::int64_t{a.exponent} + b.exponent - 2 * (kSignificandBits - 1), false);
}

Extended DivideExtended(Extended a, Extended b) {
  if (a.significand == 0) return {};
  // Scale the dividend so that the quotient has exactly 64 bits: with
  // a.significand < b.significand the ratio lies in (1/2, 1) and takes a
  // shift of 64, otherwise in [1, 2) and a shift of 63.
  const int shift = a.significand < b.significand ? kSignificandBits : kSignificandBits - 1;
  const Wide dividend = Wide{a.significand} << shift;
  std::uint64_t quotient = static_cast<std::uint64_t>(dividend / b.significand);
  const Wide twice_remainder = (dividend % b.significand) << 1;
  // The remainder decides: above half the divisor, round up. It is never
  // exactly half (a quotient of two 64-bit significands cannot end one bit
  // below 64 bits), but the tie rule is kept so that nothing rests on that.
  // Rounding up never carries out of 64 bits: the exact quotient is below
  // 2^64 - 1 at a shift of 64, and at most a.significand at a shift of 63.
  if (twice_remainder > b.significand || (twice_remainder == b.significand && (quotient & 1))) {
    ++quotient;
  }
  return {quotient, a.exponent - b.exponent - (shift - (kSignificandBits - 1))};
}

std::uint64_t RoundToInteger(Extended value) {
  if (value.significand == 0) return 0;
  // The units bit of the significand sits `shift` places above bit 0.
  const std::int64_t shift = std::int64_t{kSignificandBits - 1} - value.exponent;
  if (shift <= 0) return value.significand;  // an integer below 2^64 already
  // (Every shift beyond 64 rounds to zero alike.)
  return ShiftRightRoundedToEven(
      value.significand, static_cast<int>(std::min<std::int64_t>(shift, kSignificandBits + 1)));
}

StoredDouble StoreDouble(Extended value) {
  if (value.significand == 0) return {0.0, false};
  if (value.exponent > kDoubleMaxExponent) return {0.0, true};
  // A normal double keeps 53 bits; a subnormal keeps the bits from 2^-1074
  // up, so the rounding place moves up one bit for every exponent below
  // -1022.
  const std::int64_t shift =
      kExtendedExtraBits + std::max<std::int64_t>(0, kDoubleMinExponent - value.exponent);
  // (Every shift beyond 64 rounds to zero alike.)
  const std::uint64_t rounded = ShiftRightRoundedToEven(
      value.significand, static_cast<int>(std::min<std::int64_t>(shift, kSignificandBits + 1)));
  // `rounded` counts units of the last place: a normal significand, one
  // carried out to 2^53, or at the smallest exponent a subnormal's.
  const std::uint64_t bits =
      PatternOfFields(std::max<std::int32_t>(value.exponent, kDoubleMinExponent), rounded);
  if (bits >= kDoubleInfinityBits) return {0.0, true};
  return {std::bit_cast<double>(bits), false};
}

StoredDouble MultiplyDoubles(double a, double b) {
  return StoreDouble(MultiplyExtended(ToExtended(a), ToExtended(b)));
}

StoredDouble AddDoubles(double a, double b) {
  Extended larger = ToExtended(a);
  Extended smaller = ToExtended(b);
  if (smaller.significand == 0) return StoreDouble(larger);
  if (larger.significand == 0) return StoreDouble(smaller);
  if (smaller.exponent > larger.exponent) std::swap(larger, smaller);
  // Both significands placed with 62 bits of room below them, so that the
  // sum (below 2^127) fits and the larger operand's bits all survive; the
  // smaller one moves down by the exponent gap. Whatever falls off the
  // bottom lies at least 62 bits below the 64-bit rounding place and counts
  // only as a sticky bit, however large the gap. (For double operands the
  // sticky bit never changes a result, since the larger one's 53 bits leave
  // the rounding place and the half below it zero; it keeps the sum exact
  // all the same.)
  constexpr int kRoom = 62;
  const Wide high = Wide{larger.significand} << kRoom;
  const std::int64_t gap = std::int64_t{larger.exponent} - smaller.exponent;
  Wide low = 0;
  bool sticky = false;
  const Wide placed_small = Wide{smaller.significand} << kRoom;
  if (gap >= kWideBits) {
    sticky = true;
  } else {
    low = placed_small >> gap;
    sticky = (low << gap) != placed_small;
  }
  return StoreDouble(RoundToExtended(
      high + low, std::int64_t{larger.exponent} - (kSignificandBits - 1) - kRoom, sticky));
}

}  // namespace powersum
