// The plain lanes: any m, each batch's terms formed with plain products
// (each within a few units in the last place of the exact term), which
// decide the steps of almost every batch, and counted by one of the three
// counts (sum_kernel_counts-inl.h); only a batch with a term near a tie
// forms exact terms.

// Highway's include guard, flipped for each target.
#if defined(POWERSUM_FAST_SUM_SUM_KERNEL_PLAIN_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef POWERSUM_FAST_SUM_SUM_KERNEL_PLAIN_INL_H_
#undef POWERSUM_FAST_SUM_SUM_KERNEL_PLAIN_INL_H_
#else
#define POWERSUM_FAST_SUM_SUM_KERNEL_PLAIN_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

#include "arithmetic/double_bits.h"
#include "fast_sum/count_bounds.h"
#include "fast_sum/sum_kernel.h"
#include "fast_sum/sum_kernel_counts-inl.h"
#include "fast_sum/sum_kernel_lanes-inl.h"
#include "fast_sum/sum_kernel_products-inl.h"

HWY_BEFORE_NAMESPACE();
namespace powersum::fast_sum {
namespace HWY_NAMESPACE {
namespace {

// The terms of the batch beyond the lane's end become 0, a term that
// changes nothing.
HWY_INLINE void DropBeyondEnd(int steps, V (&terms)[kBatch]) {
  POWERSUM_UNROLL
  for (int j = 0; j < kBatch; ++j) {
    if (j / kVectors >= steps) terms[j] = hn::Zero(D());
  }
}

// The k and the plain terms of a batch from the lanes' next k; terms beyond
// the lane's end (past `steps`) are 0, which changes nothing.
HWY_INLINE void PlainBatch(const V (&k)[kVectors], std::int32_t m, int steps, V (&batch_k)[kBatch],
                           V (&terms)[kBatch]) {
  const D d;
  POWERSUM_UNROLL
  for (int j = 0; j < kBatch; ++j) batch_k[j] = hn::Add(k[j % kVectors], hn::Set(d, j / kVectors));
  PlainPowers(batch_k, m, terms);
  if (steps < kSteps) [[unlikely]]
    DropBeyondEnd(steps, terms);
}

// A batch of plain terms near a tie: StepNearTies, a vector clear of ties
// by the count's own test (ClearOne) moving both counts alike, the exact
// terms formed here unless the plain ones are exact. Rare, so kept out of
// line.
template <bool kCapped, class Counter>
HWY_NOINLINE void StepPlainNearTies(const Counter& count, const LaneJob& job, int steps,
                                    bool plain_is_exact, const V (&k)[kBatch],
                                    const V (&terms)[kBatch], const VU (&summed)[kVectors],
                                    LaneCounts& counts) {
  const auto clear = [&](int j, VU& moved) {
    return count.template ClearOne<kCapped>(terms[j], moved);
  };
  const auto exact = [&](int j) {
    return plain_is_exact ? terms[j] : ExactPowers(k[j], job.exponent);
  };
  StepNearTies(job, steps, summed, clear, exact, counts);
}

// kExponent: as for MapLanesCounted (below); kCapped: as for Clear.
template <std::int32_t kExponent, bool kCapped, class Counter>
void MapLanesWith(const LaneJob& job, const Counter& count, ParityMap* maps) {
  constexpr bool kPlainIsExact = kExponent == 2;
  const std::int32_t m = kExponent != 0 ? kExponent : job.exponent;
  const D d;
  const DU du;
  V k[kVectors];
  for (int v = 0; v < kVectors; ++v) k[v] = FirstTerms(job, v);
  LaneCounts counts;
  // Each lane's steps since the last batch near a tie, added to its counts
  // at the end: a batch clear of ties costs nothing beyond its terms.
  VU summed_steps[kVectors];
  for (int v = 0; v < kVectors; ++v) summed_steps[v] = hn::Zero(du);
  // ForEachBatch written out: through it, this loop measured 10-18% slower
  // on AVX2 (m = 20, 32).
  std::int32_t done = 0;
  for (;;) {
    int steps = kSteps;
    for (; done < job.lane_length; done += kSteps) {
      steps = StepsAt(job, done);
      V batch_k[kBatch];
      V terms[kBatch];
      PlainBatch(k, m, steps, batch_k, terms);
      VU moved[kVectors];
      if (!count.template Clear<kCapped>(terms, moved)) break;
      POWERSUM_UNROLL
      for (int v = 0; v < kVectors; ++v) {
        summed_steps[v] = hn::Add(summed_steps[v], moved[v]);
        k[v] = hn::Add(k[v], hn::Set(d, kSteps));
      }
    }
    if (done >= job.lane_length) break;
    V batch_k[kBatch];
    V terms[kBatch];
    PlainBatch(k, m, steps, batch_k, terms);
    VU summed_copy[kVectors];
    Copy(summed_steps, summed_copy);
    StepPlainNearTies<kCapped>(count, job, steps, kPlainIsExact, batch_k, terms, summed_copy,
                               counts);
    POWERSUM_UNROLL
    for (int v = 0; v < kVectors; ++v) {
      summed_steps[v] = hn::Zero(du);
      k[v] = hn::Add(k[v], hn::Set(d, kSteps));
    }
    done += kSteps;
  }
  counts.StoreMaps(summed_steps, maps);
}

// The job's largest plain term in units of the count, y = t * 2^(52-E):
// plain products grow with k (each rounding keeps the order), so it is the
// job's last term's.
double LargestY(const LaneJob& job) {
  const V k[1] = {hn::Set(D(), LastTerm(job))};
  V term[1];
  PlainPowers(k, job.exponent, term);
  return hn::GetLane(term[0]) * PowerOfTwo(kDoubleFractionBits - job.binade);
}

// The lanes counted without the grid. kExponent: m where it is known when
// compiling, which unrolls its products (for 2, the one product, k * k, is
// exact in 64 bits, so the plain terms are the exact ones); 0 for any m.
template <std::int32_t kExponent>
void MapLanesCounted(const LaneJob& job, double largest_y, ParityMap* maps) {
  const std::int32_t m = kExponent != 0 ? kExponent : job.exponent;
  const Count count(job.binade, m, kExponent == 2);
  // Terms below 2^51 units, as almost every job's are (far from leaving
  // the binade, which the sum engine keeps room for), need no cap. (Below
  // 2^52 would do: adding 2^52 rounds such a y to an integer still.)
  if (largest_y < kUncappedY) return MapLanesWith<kExponent, false>(job, count, maps);
  return MapLanesWith<kExponent, true>(job, count, maps);
}

}  // namespace
}  // namespace HWY_NAMESPACE
}  // namespace powersum::fast_sum
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
