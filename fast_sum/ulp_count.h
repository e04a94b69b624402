// The running sum as a count of units in the last place, which turns a run
// of additions into integer steps that can be taken out of order.
//
// While the sum s stays in one binade [2^E, 2^(E+1)) it is C units of
// 2^(E-52), with 2^52 <= C < 2^53. Adding a term t under the two-step rule
// first rounds s + t to a 64-bit significand, that is to a multiple of
// 2^(E-63); s is such a multiple with 11 zero bits below its units, so this
// rounding depends on t alone: t becomes U units of 2^(E-63) (ties to even).
// The second rounding takes C * 2^11 + U back to whole units, ties to even,
// and only at an exact tie does it look at C, through its parity. So a step
// is C -> C + d, where d depends on U and on C's parity only, as long as the
// result stays below 2^53 (the same binade). A block of terms is therefore
// fully described by the count it reaches from an even and from an odd
// start (a ParityMap); maps of consecutive blocks compose in order, and
// nothing about C but its parity is needed until the block is applied.
//
// Counts are unsigned and saturate: any count of 2^53 or more only says
// "this block leaves the binade", which is then handled by the exact rule.
#pragma once

#include <bit>
#include <cstdint>

#include "arithmetic/double_bits.h"

namespace powersum::fast_sum {

// A count of units reaching this value means the sum left its binade.
inline constexpr std::uint64_t kBinadeEndCount = kDoubleSignificandEnd;
// The first count of a binade: the implicit leading bit of a double.
inline constexpr std::uint64_t kBinadeStartCount = kDoubleLeadingBit;
// Where counts saturate: far above kBinadeEndCount and far below overflow.
// Any value from kBinadeEndCount up to 2^63 gives the same sums: it only
// marks a count that left the binade.
inline constexpr std::uint64_t kSaturatedCount = std::uint64_t{1} << 60;
// The first rounding's unit, 2^(E-63), lies 63 places below the binade's
// start 2^E: a 64-bit significand's lowest bit.
inline constexpr int kFirstRoundingPlaces = kExtendedSignificandBits - 1;
// Term units from 2^63 on (t >= 2^E) always leave the binade, since s >= 2^E.
inline constexpr std::uint64_t kSaturatedUnits = std::uint64_t{1} << kFirstRoundingPlaces;
// The saturated count lies in its range, below 2^63.
static_assert(kSaturatedCount >= kBinadeEndCount && kSaturatedCount <= kSaturatedUnits);

// A 64-bit significand has 11 bits more than a double's 53.
inline constexpr int kExtraBits = kExtendedExtraBits;

// A sum of 1 or more as its binade E and its count C: sum = C * 2^(E-52).
struct CountedSum {
  int binade = 0;
  std::uint64_t count = 0;
};

// What a block of additions does to a count, by the count's parity:
// from_even is where it takes the count 0, from_odd where it takes 1.
struct ParityMap {
  std::uint64_t from_even = 0;
  std::uint64_t from_odd = 1;  // the empty block: nothing moves
};

// The functions have internal linkage, as those of double_bits.h: the SIMD
// kernel files use them too.
namespace {

constexpr CountedSum CountSum(double sum) { return {ExponentOf(sum), SignificandOf(sum)}; }

// The double of a count below kBinadeEndCount.
constexpr double SumOfCount(CountedSum counted) {
  return FromFields(counted.binade, counted.count);
}

// The term t (1 or more, or not finite after an overflow) in units of
// 2^(binade-63), rounded to nearest with ties to even; kSaturatedUnits when
// that reaches 2^63 or t is not finite.
constexpr std::uint64_t TermUnits(double term, int binade) {
  if (std::bit_cast<std::uint64_t>(term) >= kDoubleInfinityBits) return kSaturatedUnits;
  // term = significand * 2^(exponent - 52) and a unit is 2^(binade - 63),
  // so units = significand * 2^shift.
  const int shift = ExponentOf(term) - kDoubleFractionBits + kFirstRoundingPlaces - binade;
  if (shift >= kExtraBits) return kSaturatedUnits;
  if (shift >= 0) return SignificandOf(term) << shift;
  return ShiftRightRoundedToEven(SignificandOf(term), -shift);
}

// One addition: the count C + U / 2^11 rounded to a whole count, ties to
// even. U below kSaturatedUnits and C below kSaturatedCount cannot wrap.
// C * 2^11 + U would not fit in 64 bits, but all of C above its lowest bit
// is a multiple of 2^12, which the rounding keeps whole and even.
constexpr std::uint64_t StepCount(std::uint64_t count, std::uint64_t units) {
  const std::uint64_t high = count & ~std::uint64_t{1};
  return high + ShiftRightRoundedToEven(((count & 1) << kExtraBits) + units, kExtraBits);
}

// The count after the block, saturated at kSaturatedCount.
constexpr std::uint64_t ApplyMap(const ParityMap& map, std::uint64_t count) {
  const std::uint64_t base = count & ~std::uint64_t{1};
  const std::uint64_t reached = (count & 1) != 0 ? map.from_odd : map.from_even;
  const std::uint64_t result = base + reached;
  return result >= kSaturatedCount || result < base ? kSaturatedCount : result;
}

// The map of `first` followed by `second`.
constexpr ParityMap ComposeMaps(const ParityMap& first, const ParityMap& second) {
  return {ApplyMap(second, ApplyMap(first, 0)), ApplyMap(second, ApplyMap(first, 1))};
}

// The map of one term of `units`.
constexpr ParityMap TermMap(std::uint64_t units) {
  return {StepCount(0, units), StepCount(1, units)};
}

}  // namespace
}  // namespace powersum::fast_sum
