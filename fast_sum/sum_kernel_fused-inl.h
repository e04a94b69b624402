// The fused lanes: m of 2 … 16 known when compiling, every product
// unrolled, the last product of each term fused into the grid's addition
// (GridCount::Pattern), so that it is rounded once, there, and the unit of
// the count folded into the k, scaled by a power of 2, so that no product
// is spent on it. Exact: scaling by a power of 2 changes no rounding (far
// from overflow and underflow), and the plain term rounded in one product
// fewer lies within the grid's slack. Each lane sums its whole patterns
// over every batch since the last one near a tie; the steps come from that
// sum only at such a batch or at the lane's end, so a batch clear of ties
// costs its terms and nothing more.

// Highway's include guard, flipped for each target.
#if defined(POWERSUM_FAST_SUM_SUM_KERNEL_FUSED_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef POWERSUM_FAST_SUM_SUM_KERNEL_FUSED_INL_H_
#undef POWERSUM_FAST_SUM_SUM_KERNEL_FUSED_INL_H_
#else
#define POWERSUM_FAST_SUM_SUM_KERNEL_FUSED_INL_H_
#endif

#include <hwy/highway.h>

#include <array>
#include <cstdint>
#include <utility>

#include "fast_sum/sum_kernel.h"
#include "fast_sum/sum_kernel_counts-inl.h"
#include "fast_sum/sum_kernel_lanes-inl.h"
#include "fast_sum/sum_kernel_products-inl.h"

HWY_BEFORE_NAMESPACE();
namespace powersum::fast_sum {
namespace HWY_NAMESPACE {
namespace {

// a / b rounded down, for b of 1 or more.
constexpr int FloorDivide(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// A batch of MapLanesFused near a tie (or a lane's last, short batch).
// Its patterns, formed again, are taken out of the lane's sums, which then
// give the steps of the terms before it; then StepNearTies, a vector whose
// terms are all clear of ties moving both counts alike by its steps, the
// exact terms formed here. Every term here lies below 2^37 units of the
// count. Rare, so kept out of line.
template <std::int32_t kExponent>
HWY_NOINLINE void StepFusedNearTies(const LaneJob& job, const GridCount& grid, int k_scale,
                                    std::int32_t done, int steps, std::uint64_t summed_terms,
                                    VU (&wholes)[kVectors], LaneCounts& counts) {
  const D d;
  const V unit = hn::Set(d, PowerOfTwo(k_scale));
  VU batch[kBatch];
  POWERSUM_UNROLL
  for (int j = 0; j < kBatch; ++j) {
    const int v = j % kVectors;
    // The same k, exactly, as the batch's.
    const V k = hn::Add(hn::Mul(FirstTerms(job, v), unit),
                        hn::Set(d, (done + j / kVectors) * PowerOfTwo(k_scale)));
    V x, w;
    LastFactors<kExponent>(k, x, w);
    batch[j] = grid.Pattern(x, w);
    wholes[v] = hn::Sub(wholes[v], grid.WholeOf(batch[j]));
  }
  VU summed[kVectors];
  POWERSUM_UNROLL
  for (int v = 0; v < kVectors; ++v) {
    summed[v] = grid.Steps(wholes[v], summed_terms);
    wholes[v] = hn::Zero(DU());
  }
  const auto clear = [&](int j, VU& moved) {
    moved = grid.StepOf(batch[j]);
    return !grid.Near(grid.RestOf(batch[j]));
  };
  const auto exact = [&](int j) {
    const V k = BatchTerm(job, done, j);
    // Squares rounded once are the exact terms.
    return kExponent == 2 ? hn::Mul(k, k) : ExactPowers(k, kExponent);
  };
  StepNearTies(job, steps, summed, clear, exact, counts);
}

// The scale 2^c of the k in MapLanesFused, c = (52 - E) / m rounded down:
// their products then come out as y * 2^-s with s = 52 - E - m * c below
// m, which the grid takes in its offset.
struct FusedScale {
  int k_scale;          // c
  int term_scale_down;  // s
};

FusedScale FusedScaleOf(const LaneJob& job, std::int32_t m) {
  const int unit_exponent = kDoubleFractionBits - job.binade;
  const int k_scale = FloorDivide(unit_exponent, m);
  return {k_scale, unit_exponent - m * k_scale};
}

// The lanes of a job on the grid, m known when compiling, each term's last
// product fused into the grid's addition, and no product spent on the unit
// of the count: the k come scaled (FusedScale). Exact scalings by powers of
// 2, far from overflow and underflow (k below 2^31, E at most 1023).
template <std::int32_t kExponent>
void MapLanesFused(const LaneJob& job, const GridCount& grid, int k_scale, ParityMap* maps) {
  const D d;
  const DU du;
  const V unit = hn::Set(d, PowerOfTwo(k_scale));
  V next[kSteps];
  POWERSUM_UNROLL
  for (int s = 0; s < kSteps; ++s) next[s] = hn::Set(d, s * PowerOfTwo(k_scale));
  const V batch_step = hn::Set(d, kSteps * PowerOfTwo(k_scale));
  V k[kVectors];
  for (int v = 0; v < kVectors; ++v) k[v] = hn::Mul(FirstTerms(job, v), unit);
  LaneCounts counts;
  // Each lane's whole patterns summed over the batches since the last
  // one near a tie (summed_terms terms), whose steps they give at the end:
  // a batch clear of ties costs nothing beyond its terms.
  VU wholes[kVectors];
  for (int v = 0; v < kVectors; ++v) wholes[v] = hn::Zero(du);
  std::uint64_t summed_terms = 0;
  const auto clear_batch = [&](int steps) {
    VU near = hn::Zero(du);
    // Term by term: each term's products and count in one chain, which
    // keeps few vectors live (measured faster than product by product).
    POWERSUM_UNROLL
    for (int j = 0; j < kBatch; ++j) {
      V x, w;
      LastFactors<kExponent>(j < kVectors ? k[j] : hn::Add(k[j % kVectors], next[j / kVectors]), x,
                             w);
      grid.AddProduct(x, w, wholes[j % kVectors], near);
    }
    POWERSUM_UNROLL
    for (int v = 0; v < kVectors; ++v) k[v] = hn::Add(k[v], batch_step);
    if (steps < kSteps || grid.Near(near)) return false;
    summed_terms += kSteps;
    return true;
  };
  const auto near_batch = [&](std::int32_t done, int steps) {
    VU wholes_copy[kVectors];
    Copy(wholes, wholes_copy);
    StepFusedNearTies<kExponent>(job, grid, k_scale, done, steps, summed_terms, wholes_copy,
                                 counts);
    Copy(wholes_copy, wholes);
    summed_terms = 0;
  };
  ForEachBatch(job, clear_batch, near_batch);
  VU steps[kVectors];
  for (int v = 0; v < kVectors; ++v) steps[v] = grid.Steps(wholes[v], summed_terms);
  counts.StoreMaps(steps, maps);
}

// MapLanesFused for each m of kSmallestUnrolled … kLargestUnrolled, at
// index m - kSmallestUnrolled. The smallest m with a last product to fuse
// is 2 (m = 1 has none).
constexpr std::int32_t kSmallestUnrolled = 2;
// Its products must be unrolled, which a larger m (with a loop over its
// bits) would not gain from: measured slower than the grid's count of plain
// terms (MapLanesWith).
constexpr std::int32_t kLargestUnrolled = 16;
using FusedMap = void (*)(const LaneJob&, const GridCount&, int, ParityMap*);
template <std::int32_t... kOffsets>
constexpr std::array<FusedMap, sizeof...(kOffsets)> UnrolledFusedMaps(
    std::integer_sequence<std::int32_t, kOffsets...>) {
  return {&MapLanesFused<kOffsets + kSmallestUnrolled>...};
}
constexpr auto kUnrolledFusedMaps = UnrolledFusedMaps(
    std::make_integer_sequence<std::int32_t, kLargestUnrolled - kSmallestUnrolled + 1>());

}  // namespace
}  // namespace HWY_NAMESPACE
}  // namespace powersum::fast_sum
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
