#include "fast_sum/sum_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "arithmetic/double_bits.h"
#include "arithmetic/extended.h"
#include "fast_sum/sum_kernel.h"
#include "fast_sum/ulp_count.h"

namespace powersum::fast_sum {
namespace {

// Lanes shorter than this are not worth a kernel call; such stretches, near
// the next binade or at the very end, are walked term by term.
constexpr std::int64_t kMinLaneLength = 8;
// How far one walk goes at most before the engine looks again.
constexpr std::int64_t kWalkStretch = 4096;
// Room kept by TermsWithinBinade for the difference between the real powers
// and the rounded terms and sums. Only the speed hangs on it: a lane or
// chunk that leaves the binade after all is counted again term by term
// (ApplyMaps, Walk), so no value of it changes a sum.
constexpr double kRoomMargin = 0.99;

// The largest finite double: the pattern just below infinity's.
constexpr double kLargestDouble = std::bit_cast<double>(kDoubleInfinityBits - 1);

}  // namespace

std::int64_t ApplyMaps(std::span<const ParityMap> maps, std::int64_t length, std::int64_t last,
                       SumState& state) {
  CountedSum counted = CountSum(state.sum);
  const std::int64_t before = state.last_term;
  for (std::size_t run = 0; run < maps.size(); ++run) {
    const std::uint64_t next = ApplyMap(maps[run], counted.count);
    if (next >= kBinadeEndCount) {
      state = {before + static_cast<std::int64_t>(run) * length, SumOfCount(counted)};
      return run + 1 == maps.size() ? last : state.last_term + length;
    }
    counted.count = next;
  }
  state = {last, SumOfCount(counted)};
  return 0;
}

SumEngine::SumEngine(const SumKernel& kernel, std::int32_t exponent, std::int32_t lane_length)
    : kernel_(kernel),
      exponent_(exponent),
      lane_length_(std::clamp<std::int32_t>(lane_length, 1, kMaxLaneLength)) {}

ParityMap SumEngine::MapTerms(std::int64_t first, std::int64_t last, int binade) const {
  ParityMap result;
  std::int64_t next = first;
  ParityMap maps[kMaxLanes];
  while (last - next + 1 >= kernel_.lanes) {
    const auto length = static_cast<std::int32_t>(
        std::min<std::int64_t>(lane_length_, (last - next + 1) / kernel_.lanes));
    kernel_.map_lanes({exponent_, next, length, binade}, maps);
    for (int lane = 0; lane < kernel_.lanes; ++lane) result = ComposeMaps(result, maps[lane]);
    next += std::int64_t{length} * kernel_.lanes;
    // Leaving the binade from either parity: the rest cannot change that.
    if (result.from_even >= kBinadeEndCount && result.from_odd >= kBinadeEndCount) return result;
  }
  for (; next <= last; ++next) {
    const double term = kernel_.power(static_cast<double>(next), exponent_);
    result = ComposeMaps(result, TermMap(TermUnits(term, binade)));
  }
  return result;
}

bool SumEngine::Walk(SumState& state, std::int64_t until, bool stop_at_exact_step) const {
  SumState checkpoint = state;
  double sum = state.sum;
  CountedSum counted{};
  bool counting = sum != 0.0;
  if (counting) counted = CountSum(sum);
  for (std::int64_t k = state.last_term + 1; k <= until; ++k) {
    const double term = kernel_.power(static_cast<double>(k), exponent_);
    if (!(term <= kLargestDouble)) {
      state = checkpoint;
      return false;
    }
    std::uint64_t next = kBinadeEndCount;
    if (counting) next = StepCount(counted.count, TermUnits(term, counted.binade));
    if (next < kBinadeEndCount) {
      counted.count = next;
    } else {
      // The sum leaves its binade (or is still empty): this step by the
      // rounding rule itself.
      if (counting) sum = SumOfCount(counted);
      const StoredDouble added = AddDoubles(term, sum);
      if (added.overflow) {
        state = checkpoint;
        return false;
      }
      sum = added.value;
      counted = CountSum(sum);
      counting = true;
      if (stop_at_exact_step) {
        state = {k, sum};
        return true;
      }
    }
    if (k % kCheckpointSpacing == 0) checkpoint = {k, SumOfCount(counted)};
  }
  if (counting && until > state.last_term) state = {until, SumOfCount(counted)};
  return true;
}

bool SumEngine::Advance(SumState& state, std::int64_t until) const {
  const int lanes = kernel_.lanes;
  while (state.last_term < until) {
    const std::int64_t length =
        std::min({std::int64_t{lane_length_}, TermsWithinBinade(state) / lanes,
                  (until - state.last_term) / lanes});
    if (length < kMinLaneLength) {
      if (!Walk(state, std::min(until, state.last_term + kWalkStretch), true)) return false;
      continue;
    }
    ParityMap maps[kMaxLanes];
    kernel_.map_lanes({exponent_, state.last_term + 1, static_cast<std::int32_t>(length),
                       CountSum(state.sum).binade},
                      maps);
    // A lane that leaves the binade (or overflows): its terms one at a
    // time. The lanes after it are done again in the next round.
    const std::int64_t left_at = ApplyMaps({maps, static_cast<std::size_t>(lanes)}, length,
                                           state.last_term + lanes * length, state);
    if (left_at != 0 && !Walk(state, left_at, false)) return false;
  }
  return true;
}

std::int64_t SumEngine::TermsWithinBinade(const SumState& state) const {
  if (state.sum == 0.0) return 0;
  const CountedSum counted = CountSum(state.sum);
  // log2(2^(E+1) - sum).
  const double room_bits = std::log2(static_cast<double>(kBinadeEndCount - counted.count)) +
                           (counted.binade - kDoubleFractionBits);
  const double k = static_cast<double>(state.last_term) + 1;
  // With d terms, all at most term(k + d), the sum grows by at most
  // d * term(k + d); the largest d with d * term(k + d) = room lies between
  // successive values of d -> room / term(k + d), which alternate around
  // it. Starting above it (d0, all terms at least term(k)), the odd steps
  // stay below it. Worked out in logarithms, as no power here may leave the
  // double range: where an x87 unit computes (32-bit x86) that would trap.
  // 2^40 terms, far beyond a whole sum's, whose n is below 2^31.
  constexpr double kFarEnoughBits = 40;
  static_assert(kFarEnoughBits > std::numeric_limits<std::int32_t>::digits);
  // An even number of steps: the last then starts above the crossing.
  constexpr int kEstimateSteps = 4;
  static_assert(kEstimateSteps % 2 == 0);
  double terms_bits = kFarEnoughBits;
  for (int step = 0; step < kEstimateSteps; ++step) {
    const double offset = step == 0 ? 0.0 : std::exp2(std::min(terms_bits, kFarEnoughBits));
    terms_bits = room_bits - exponent_ * std::log2(k + offset);
    if (terms_bits < 0) return 0;  // not even one term
  }
  // The last value came from one above the crossing, so it lies below it.
  return static_cast<std::int64_t>(std::exp2(std::min(terms_bits, kFarEnoughBits)) * kRoomMargin);
}

}  // namespace powersum::fast_sum
