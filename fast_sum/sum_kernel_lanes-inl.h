// The lanes of a kernel and the steps of their counts, in Highway's vectors.
// The other sum_kernel_*-inl.h files build on it.
//
// A lane counts a run of consecutive terms as ulp_count.h does, for an even
// and for an odd start at once (its ParityMap). Every step here is StepCount
// of the term's units of the first rounding, 2^(E-63), or the sum of such
// steps for terms that move both counts alike: integer additions, exact as
// long as a count stays below 2^63, which kMaxLaneLength ensures.

// Highway's include guard, flipped for each target.
#if defined(POWERSUM_FAST_SUM_SUM_KERNEL_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef POWERSUM_FAST_SUM_SUM_KERNEL_LANES_INL_H_
#undef POWERSUM_FAST_SUM_SUM_KERNEL_LANES_INL_H_
#else
#define POWERSUM_FAST_SUM_SUM_KERNEL_LANES_INL_H_
#endif

#include <hwy/highway.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "arithmetic/double_bits.h"
#include "fast_sum/sum_kernel.h"
#include "fast_sum/ulp_count.h"

// The loops over a batch's vectors, unrolled: their vectors then stay in
// registers.
#ifndef POWERSUM_UNROLL
#define POWERSUM_UNROLL _Pragma("GCC unroll 16")
#endif

HWY_BEFORE_NAMESPACE();
namespace powersum::fast_sum {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// Lanes side by side: two vectors of them.
constexpr int kVectors = 2;
// The most doubles a vector holds, AVX-512's 8: the kernel's lanes, two
// vectors of them, then fit in kMaxLanes.
constexpr std::size_t kVectorCap = kMaxLanes / kVectors;
// The alignment of an array that whole vectors are loaded from and stored
// to: the bytes of the widest vector.
constexpr std::size_t kVectorAlignment = kVectorCap * sizeof(double);

using D = hn::CappedTag<double, kVectorCap>;
using DU = hn::RebindToUnsigned<D>;
using V = hn::Vec<D>;
using VU = hn::Vec<DU>;
using DI = hn::RebindToSigned<D>;
using VI = hn::Vec<DI>;

constexpr std::size_t kMaxWidth = hn::MaxLanes(D());
static_assert(kVectors * kMaxWidth <= kMaxLanes);
// Terms of each lane taken per round: the powers of kSteps * kVectors
// vectors are computed together, one exponent bit at a time. Instruction
// sets with narrower vectors than the widest have 16 registers, too few
// for four rounds (measured: two are faster there).
constexpr int kSteps = kMaxWidth >= kVectorCap ? 4 : 2;
constexpr int kBatch = kSteps * kVectors;

// The band around a tie that the first rounding can reach, 2^-12 of a
// unit (kTieBand), for a unit of 2^p given by its half, 2^(p-1); 0 for a p
// below 12, where no integer lies within it but the tie itself.
constexpr std::uint64_t TieBandOfHalf(std::uint64_t half) { return half >> (kTieBandBits - 1); }

// 2^(63 - E): the unit of the job's first rounding, 2^(E-63), as a divisor.
HWY_INLINE V FirstRoundingScale(const LaneJob& job) {
  return hn::Set(D(), PowerOfTwo(kFirstRoundingPlaces - job.binade));
}

// Adding 2^52 to a double x of 0 … 2^52 rounds it to an integer, ties to
// even, which then stands in the low bits of the sum's pattern, above the
// pattern of 2^52 itself.
inline constexpr double kTwoTo52 = static_cast<double>(kDoubleLeadingBit);
inline constexpr std::uint64_t kTwoTo52Bits = std::bit_cast<std::uint64_t>(kTwoTo52);

HWY_INLINE V PlusTwoTo52(V x) { return hn::Add(x, hn::Set(D(), kTwoTo52)); }

// x of 0 … 2^52 rounded to an integer, ties to even.
HWY_INLINE VU IntegerBelowTwoTo52(V x) {
  const DU du;
  return hn::Sub(hn::BitCast(du, PlusTwoTo52(x)), hn::Set(du, kTwoTo52Bits));
}

// RoundToInteger splits a value at half a lane's bits, 2^32: both parts of
// a value up to 2^63 then lie below 2^52, where adding 2^52 rounds them.
constexpr int kRoundingSplitBits = std::numeric_limits<std::uint64_t>::digits / 2;
static_assert(kRoundingSplitBits < kDoubleFractionBits &&
              kFirstRoundingPlaces - kRoundingSplitBits < kDoubleFractionBits);
constexpr double kRoundingSplit = static_cast<double>(std::uint64_t{1} << kRoundingSplitBits);

// A value 0 … 2^63 rounded to an integer, ties to even, without a
// conversion to 64-bit integers (not every instruction set has one): the
// value is split at 2^32, the high part a whole number below 2^32 and the
// low part below 2^32 exact (the difference of two numbers within a factor
// of 2 of each other), and each is rounded by adding 2^52.
HWY_INLINE VU RoundToInteger(V value) {
  const D d;
  const V high = hn::Floor(hn::Mul(value, hn::Set(d, 1.0 / kRoundingSplit)));
  const V low = hn::Sub(value, hn::Mul(high, hn::Set(d, kRoundingSplit)));
  return hn::Add(hn::ShiftLeft<kRoundingSplitBits>(IntegerBelowTwoTo52(high)),
                 IntegerBelowTwoTo52(low));
}

// ShiftRightRoundedToEven in every lane, for a shift known when compiling
// and values that cannot wrap when half of 2^kShift is added.
template <int kShift>
HWY_INLINE VU ShiftRightRoundedToEven(VU magnitude) {
  const DU du;
  const VU one = hn::Set(du, 1);
  const VU kept_is_odd = hn::And(hn::ShiftRight<kShift>(magnitude), one);
  // Below a half rounds down, above it up, and exactly a half up from an
  // odd kept value only.
  const VU half_less_one = hn::Set(du, (std::uint64_t{1} << (kShift - 1)) - 1);
  return hn::ShiftRight<kShift>(hn::Add(magnitude, hn::Add(half_less_one, kept_is_odd)));
}

// One step of a lane's count in every lane, as StepCount: the count less
// its lowest bit is even and passes through the rounding unchanged.
HWY_INLINE VU Step(VU count, VU units) {
  const DU du;
  const VU one = hn::Set(du, 1);
  return hn::Add(hn::AndNot(one, count),
                 ShiftRightRoundedToEven<kExtraBits>(
                     hn::Add(hn::ShiftLeft<kExtraBits>(hn::And(count, one)), units)));
}

// Whether any lane has its top bit set: the flag that a batch's rests less
// the band's end, ORed together, raise for a term near a tie.
HWY_INLINE bool AnySignBit(VU values) {
  const DI di;
  return !hn::AllFalse(di, hn::Lt(hn::BitCast(di, values), hn::Zero(di)));
}

// The tie band of the counts that take a term's steps from the low bits of
// an integer pattern (the squares, the grid): a pattern's rest, its low
// bits, less the band's end is negative exactly for a term near a tie, so
// the sign bits of a batch's rests, ORed together, say whether any was.
struct TieBand {
  VU rest_mask;  // the low bits
  VU band_end;

  HWY_INLINE VU RestLessEnd(VU pattern) const {
    return hn::Sub(hn::And(pattern, rest_mask), band_end);
  }
  HWY_INLINE bool Near(VU rests_less_end) const { return AnySignBit(rests_less_end); }
};

// Terms clear of ties move the counts from both parities alike.
HWY_INLINE void MoveBoth(VU moved, VU& from_even, VU& from_odd) {
  from_even = hn::Add(from_even, moved);
  from_odd = hn::Add(from_odd, moved);
}

HWY_INLINE void MoveBoth(const VU (&moved)[kVectors], VU (&from_even)[kVectors],
                         VU (&from_odd)[kVectors]) {
  POWERSUM_UNROLL
  for (int v = 0; v < kVectors; ++v) MoveBoth(moved[v], from_even[v], from_odd[v]);
}

// A term near a tie, `units` of the first rounding, steps each count by the
// rounding rule itself.
HWY_INLINE void StepBoth(VU units, VU& from_even, VU& from_odd) {
  from_even = Step(from_even, units);
  from_odd = Step(from_odd, units);
}

// The rare paths take copies of a hot loop's vectors: the loop never takes
// the address of its own, which then stay in registers.
template <class Vector, int kCount>
HWY_INLINE void Copy(const Vector (&from)[kCount], Vector (&to)[kCount]) {
  POWERSUM_UNROLL
  for (int j = 0; j < kCount; ++j) to[j] = from[j];
}

// The steps of each lane in the batch that starts `done` terms in: kSteps
// but in a lane's last batch.
HWY_INLINE int StepsAt(const LaneJob& job, std::int32_t done) {
  return job.lane_length - done < kSteps ? job.lane_length - done : kSteps;
}

// A job's lanes batch by batch, kSteps terms of each lane at a time, `done`
// of them before the batch. clear_batch(steps) takes each batch in a loop
// that holds no call, and says whether the batch is done with: false for a
// batch with a term near a tie (or, if it wants, a lane's last, short
// batch), which near_batch(done, steps) then takes, out of that loop. A
// call may change every vector register, and the loop's vectors would
// then be kept in memory (measured a third slower on AVX2).
template <class ClearBatch, class NearBatch>
HWY_INLINE void ForEachBatch(const LaneJob& job, const ClearBatch& clear_batch,
                             const NearBatch& near_batch) {
  std::int32_t done = 0;
  for (;;) {
    int steps = kSteps;
    for (; done < job.lane_length; done += kSteps) {
      steps = StepsAt(job, done);
      if (!clear_batch(steps)) break;
    }
    if (done >= job.lane_length) return;
    near_batch(done, steps);
    done += kSteps;
  }
}

// The k of the job's last term, in its last lane.
HWY_INLINE double LastTerm(const LaneJob& job) {
  return static_cast<double>(job.first_term) +
         static_cast<double>(kVectors * hn::Lanes(D())) * job.lane_length - 1;
}

// The k of the first term of each lane in the job's vector v of lanes.
HWY_INLINE V FirstTerms(const LaneJob& job, int v) {
  const D d;
  const double first =
      static_cast<double>(job.first_term) + static_cast<double>(v * hn::Lanes(d)) * job.lane_length;
  return hn::Add(hn::Set(d, first), hn::Mul(hn::Iota(d, 0), hn::Set(d, job.lane_length)));
}

// The k of the batch's term j, `done` terms into the lanes.
HWY_INLINE V BatchTerm(const LaneJob& job, std::int32_t done, int j) {
  return hn::Add(FirstTerms(job, j % kVectors), hn::Set(D(), done + j / kVectors));
}

// Both counts of every lane, from an even and from an odd start, held in
// memory by the loops that change them only near a tie: their vector
// registers are then free for the loop's own sums (AVX2 and SSE4 have 16).
class LaneCounts {
 public:
  LaneCounts() {
    for (std::size_t lane = 0; lane < kVectors * kMaxWidth; ++lane) {
      from_even_[lane] = 0;
      from_odd_[lane] = 1;
    }
  }

  HWY_INLINE void Load(VU (&from_even)[kVectors], VU (&from_odd)[kVectors]) const {
    const DU du;
    POWERSUM_UNROLL
    for (int v = 0; v < kVectors; ++v) {
      from_even[v] = hn::Load(du, from_even_ + v * hn::Lanes(du));
      from_odd[v] = hn::Load(du, from_odd_ + v * hn::Lanes(du));
    }
  }

  HWY_INLINE void Store(const VU (&from_even)[kVectors], const VU (&from_odd)[kVectors]) {
    const DU du;
    POWERSUM_UNROLL
    for (int v = 0; v < kVectors; ++v) {
      hn::Store(from_even[v], du, from_even_ + v * hn::Lanes(du));
      hn::Store(from_odd[v], du, from_odd_ + v * hn::Lanes(du));
    }
  }

  // Moves each lane's counts by its steps in `moved`, and writes them out
  // as the lanes' maps.
  void StoreMaps(const VU (&moved)[kVectors], ParityMap* maps) {
    VU from_even[kVectors];
    VU from_odd[kVectors];
    Load(from_even, from_odd);
    MoveBoth(moved, from_even, from_odd);
    Store(from_even, from_odd);
    for (std::size_t lane = 0; lane < kVectors * hn::Lanes(DU()); ++lane) {
      maps[lane].from_even = from_even_[lane];
      maps[lane].from_odd = from_odd_[lane];
    }
  }

 private:
  alignas(kVectorAlignment) std::uint64_t from_even_[kVectors * kMaxWidth];
  alignas(kVectorAlignment) std::uint64_t from_odd_[kVectors * kMaxWidth];
};

// A batch near a tie, the slow path of every strategy: first each lane's
// counts move by `summed` (the steps of the batches before it, which moved
// both counts alike); then the batch's terms, vector by vector in turn up
// to the lane's end (`steps` terms of each lane): a vector that
// clear(j, moved) finds clear of ties moves both counts alike by its steps;
// the others step term by term with the exact terms exact(j) in units of
// the first rounding, capped at 2^63 units (a term that large, or infinite
// or NaN, leaves the binade from any count), as StepCount. Rare: each
// strategy calls it from a function kept out of line.
template <class ClearTerm, class ExactTerm>
HWY_INLINE void StepNearTies(const LaneJob& job, int steps, const VU (&summed)[kVectors],
                             const ClearTerm& clear, const ExactTerm& exact, LaneCounts& counts) {
  const V unit_scale = FirstRoundingScale(job);
  // Min returns its second argument for a NaN on every target.
  const V units_limit = hn::Set(D(), static_cast<double>(kSaturatedUnits));
  VU even[kVectors];
  VU odd[kVectors];
  counts.Load(even, odd);
  MoveBoth(summed, even, odd);
  POWERSUM_UNROLL
  for (int j = 0; j < kBatch; ++j) {
    const int v = j % kVectors;
    if (j / kVectors >= steps) break;
    VU moved;
    if (clear(j, moved)) {
      MoveBoth(moved, even[v], odd[v]);
      continue;
    }
    StepBoth(RoundToInteger(hn::Min(hn::Mul(exact(j), unit_scale), units_limit)), even[v], odd[v]);
  }
  counts.Store(even, odd);
}

}  // namespace
}  // namespace HWY_NAMESPACE
}  // namespace powersum::fast_sum
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
