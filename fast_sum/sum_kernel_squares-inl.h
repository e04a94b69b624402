// The squares, m = 2, counted in 64-bit integers alone: without a single
// double operation in the loop over the terms, on the instruction sets
// where the strategy table (sum_kernel_strategy-inl.h) sends them here.
//
// Squares of k below 2^32 are integers K held exactly in 64 bits, and the
// next one is one addition away: (k + 1)^2 = K + (2k + 1). In a binade E of
// 53 or more the count's unit is 2^p of them, p = E - 52, so K steps by
// K / 2^p rounded, and lies within 2^-12 of a tie when its rest K mod 2^p is
// within w = 2^(p-12) of 2^(p-1). The term, K rounded to a double, lies
// within 2^(e-53) of K for K below 2^(e+1): with that much more around the
// tie, every step clear of it is K's.

// Highway's include guard, flipped for each target.
#if defined(POWERSUM_FAST_SUM_SUM_KERNEL_SQUARES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef POWERSUM_FAST_SUM_SUM_KERNEL_SQUARES_INL_H_
#undef POWERSUM_FAST_SUM_SUM_KERNEL_SQUARES_INL_H_
#else
#define POWERSUM_FAST_SUM_SUM_KERNEL_SQUARES_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

#include "arithmetic/double_bits.h"
#include "fast_sum/count_bounds.h"
#include "fast_sum/sum_kernel.h"
#include "fast_sum/sum_kernel_lanes-inl.h"
#include "fast_sum/sum_kernel_strategy-inl.h"

HWY_BEFORE_NAMESPACE();
namespace powersum::fast_sum {
namespace HWY_NAMESPACE {
namespace {

// The count's places below its units, and the tie band.
struct SquaresPlan {
  int places = 0;               // p
  std::uint64_t tie_width = 0;  // w plus the terms' rounding
};

// The plan for the job's squares; places 0 where they do not fit: p outside
// 1 … 62, or a square of 2^51 units or more (which keeps every lane's count
// far from wrapping), or a tie band as wide as half a unit. Both bounds have
// room: a lane's count wraps only past 2^64, after 2^10 squares of 2^54
// units or more, each of which alone leaves the binade (the sum engine's
// lanes stay within the room it reckons, far below); and below 2^51 units
// a square is below 2^(p+51), so its rounding's width is at most 2^(p-3)
// and the whole band below a quarter of a unit: the second test never
// refuses a plan.
SquaresPlan PlanSquares(const LaneJob& job) {
  const int places = job.binade - kDoubleSignificandBits + 1;
  if (places < 1 || places > kSquaresMostPlaces) return {};
  const double last_k = LastTerm(job);
  // Rounded once: of the exact square's binade or the next one, as each
  // power of 2 is a double.
  const double last_square = last_k * last_k;
  if (last_square * PowerOfTwo(-places) >= kUncappedY) return {};
  std::uint64_t width = TieBandOfHalf(std::uint64_t{1} << (places - 1));
  if (last_square >= kDoubleExactIntegerEnd)
    width += std::uint64_t{1} << (ExponentOf(last_square) - kDoubleSignificandBits);
  if (2 * width >= std::uint64_t{1} << (places - 1)) return {};
  return {places, width};
}

// The squares of the first k of each lane in the job's vector v of lanes,
// and the differences to the next ones.
HWY_INLINE void FirstSquares(const LaneJob& job, int v, VU& squares, VU& differences) {
  const DU du;
  const std::size_t width = hn::Lanes(du);
  alignas(kVectorAlignment) std::uint64_t square[kMaxWidth];
  alignas(kVectorAlignment) std::uint64_t difference[kMaxWidth];
  for (std::size_t lane = 0; lane < width; ++lane) {
    const auto k = static_cast<std::uint64_t>(job.first_term) +
                   (v * width + lane) * static_cast<std::uint64_t>(job.lane_length);
    square[lane] = k * k;
    difference[lane] = 2 * k + 1;
  }
  squares = hn::Load(du, square);
  differences = hn::Load(du, difference);
}

// The squares' difference grows by 2 with each k.
constexpr std::uint64_t kSquareDifferenceStep = 2;

// The tie band of a plan's squares: their rests mod 2^p, and the band's
// end 2w + 1.
HWY_INLINE TieBand SquaresBand(const SquaresPlan& plan) {
  const DU du;
  return {hn::Set(du, (std::uint64_t{1} << plan.places) - 1), hn::Set(du, 2 * plan.tie_width + 1)};
}

// A batch of squares near a tie, or a lane's last, short batch. The
// batch's terms, formed again by stepping back from the lane's next ones,
// are taken out of the lane's sum of steps; then StepNearTies, a vector
// clear of ties by its rests moving both counts alike by its steps, the
// exact terms each k * k rounded once. Rare, so kept out of line.
HWY_NOINLINE void StepSquaresNearTies(const LaneJob& job, const SquaresPlan& plan,
                                      std::int32_t done, int steps, VU (&term)[kVectors],
                                      VU (&delta)[kVectors], VU (&summed_steps)[kVectors],
                                      LaneCounts& counts) {
  const DU du;
  const TieBand band = SquaresBand(plan);
  const VU delta_step = hn::Set(du, kSquareDifferenceStep);
  // Back from the next terms, step by step: the batch as it was summed.
  VU batch[kBatch];
  POWERSUM_UNROLL
  for (int j = kBatch - 1; j >= 0; --j) {
    const int v = j % kVectors;
    delta[v] = hn::Sub(delta[v], delta_step);
    term[v] = hn::Sub(term[v], delta[v]);
    batch[j] = term[v];
    summed_steps[v] = hn::Sub(summed_steps[v], hn::ShiftRightSame(batch[j], plan.places));
  }
  const auto clear = [&](int j, VU& moved) {
    moved = hn::ShiftRightSame(batch[j], plan.places);
    return !band.Near(band.RestLessEnd(batch[j]));
  };
  const auto exact = [&](int j) {
    const V k = BatchTerm(job, done, j);
    return hn::Mul(k, k);
  };
  StepNearTies(job, steps, summed_steps, clear, exact, counts);
  POWERSUM_UNROLL
  for (int v = 0; v < kVectors; ++v) summed_steps[v] = hn::Zero(du);
}

// Each lane runs through K + 2^(p-1) + width rather than K: its rest mod
// 2^p is then at most twice the width exactly when K lies within the width
// of the tie, and otherwise its whole units are K's step (rounded to
// nearest: the width is below a half).
HWY_NOINLINE void MapSquares(const LaneJob& job, SquaresPlan plan, ParityMap* maps) {
  const DU du;
  const int places = plan.places;
  const TieBand band = SquaresBand(plan);
  const VU shifted_start = hn::Set(du, (std::uint64_t{1} << (places - 1)) + plan.tie_width);
  const VU delta_step = hn::Set(du, kSquareDifferenceStep);
  // Shifted by a vector of counts: one instruction on x86, where a shift
  // of every lane by one count takes two.
  const VU shift = hn::Set(du, static_cast<std::uint64_t>(places));
  VU term[kVectors];
  VU delta[kVectors];
  LaneCounts counts;
  // Each lane's steps since the last batch near a tie, added to its counts
  // at the end: a batch clear of ties costs nothing beyond its terms.
  VU summed_steps[kVectors];
  for (int v = 0; v < kVectors; ++v) {
    FirstSquares(job, v, term[v], delta[v]);
    term[v] = hn::Add(term[v], shifted_start);
    summed_steps[v] = hn::Zero(du);
  }
  const auto clear_batch = [&](int steps) {
    VU near = hn::Zero(du);
    POWERSUM_UNROLL
    for (int j = 0; j < kBatch; ++j) {
      const int v = j % kVectors;
      summed_steps[v] = hn::Add(summed_steps[v], hn::Shr(term[v], shift));
      near = hn::Or(near, band.RestLessEnd(term[v]));
      term[v] = hn::Add(term[v], delta[v]);
      delta[v] = hn::Add(delta[v], delta_step);
    }
    return steps == kSteps && !band.Near(near);
  };
  const auto near_batch = [&](std::int32_t done, int steps) {
    VU term_copy[kVectors];
    VU delta_copy[kVectors];
    VU summed_copy[kVectors];
    Copy(term, term_copy);
    Copy(delta, delta_copy);
    Copy(summed_steps, summed_copy);
    StepSquaresNearTies(job, plan, done, steps, term_copy, delta_copy, summed_copy, counts);
    Copy(summed_copy, summed_steps);
  };
  ForEachBatch(job, clear_batch, near_batch);
  counts.StoreMaps(summed_steps, maps);
}

}  // namespace
}  // namespace HWY_NAMESPACE
}  // namespace powersum::fast_sum
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
