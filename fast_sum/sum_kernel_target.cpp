// The hardware kernel, written once against Highway's portable vectors and
// compiled for one instruction set per unit: the build compiles this file
// once for each of the kernel's targets, with POWERSUM_KERNEL_TARGET set to
// its target bit (unset: Highway's static target), so that the targets
// build side by side; sum_kernel_dispatch.cpp chooses among them at run
// time. Two vectors of lanes side by side, each vector at most 8 doubles,
// so a kernel has at most kMaxLanes lanes.
//
// Which way counts a job's lanes, by m and instruction set (MapLanes):
//
//   m         AVX-512, AVX2         SSE4, scalar          NEON
//   2         squares in integers   fused lanes           squares in integers
//   3 … 16    fused lanes           fused lanes           plain lanes, integer count
//   1, 17 …   plain lanes, grid     plain lanes, grid     plain lanes, integer count
//
// (m = 1 is summed in closed form without a kernel, integer_sum.h; its
// lanes are exact all the same.) Each way falls back, where its job does
// not fit (squares of 2^51 units or more, a grid too coarse for the job's
// largest term), to the plain lanes with the doubles' count (the integers'
// on ARM), capped where a term may reach 2^52 units. The files, each
// opening with what it computes and why it is exact:
//   sum_kernel_lanes-inl.h     lanes, batches, steps, counts, the near-tie path
//   sum_kernel_products-inl.h  products and powers, plain and exact
//   sum_kernel_counts-inl.h    FloatCount, IntegerCount, GridCount
//   sum_kernel_squares-inl.h   squares in integers
//   sum_kernel_plain-inl.h     plain lanes
//   sum_kernel_fused-inl.h     fused lanes
//
// Why a batch can be counted at once: a term clear of a tie (its units
// farther than 2^-12 of a unit from a half) moves the count from an even
// and from an odd start alike, by the same whole step, whatever the count
// (ulp_count.h); so the steps of such terms commute, and a lane may sum
// them over batch after batch and add the sum to its counts only at the
// lane's end or at a batch with a term near a tie, which alone must step
// term by term, in order, by the rounding rule itself (StepNearTies).
//
// See two_step_fma.h for the product rule and ulp_count.h for the counting
// of a lane.

// Highway compiles its static target in every unit, and the unit's own
// target (foreach_target.h includes this file again for it); the kernel is
// compiled for the unit's target alone.
#include "fast_sum/sum_kernel_targets.h"
#ifdef POWERSUM_KERNEL_TARGET
#define HWY_DISABLED_TARGETS \
  (POWERSUM_KERNEL_DISABLED_TARGETS | ~(POWERSUM_KERNEL_TARGET | HWY_BASELINE_TARGETS))
#define POWERSUM_UNIT_TARGET POWERSUM_KERNEL_TARGET
#else
#define HWY_DISABLED_TARGETS (~HWY_BASELINE_TARGETS)
#define POWERSUM_UNIT_TARGET HWY_STATIC_TARGET
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fast_sum/sum_kernel_target.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// foreach_target.h first: it includes this file once per target.
#include <hwy/highway.h>

#if HWY_TARGET == POWERSUM_UNIT_TARGET

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "arithmetic/double_bits.h"
#include "fast_sum/sum_kernel.h"
#include "fast_sum/sum_kernel_test_seam.h"
#include "fast_sum/two_step_fma.h"
#include "fast_sum/ulp_count.h"

// The loops over a batch's vectors, unrolled: their vectors then stay in
// registers.
#ifndef POWERSUM_UNROLL
#define POWERSUM_UNROLL _Pragma("GCC unroll 16")
#endif

// clang-format off
#include "fast_sum/sum_kernel_lanes-inl.h"
#include "fast_sum/sum_kernel_products-inl.h"
#include "fast_sum/sum_kernel_counts-inl.h"
#include "fast_sum/sum_kernel_squares-inl.h"
#include "fast_sum/sum_kernel_plain-inl.h"
#include "fast_sum/sum_kernel_fused-inl.h"
// clang-format on

HWY_BEFORE_NAMESPACE();
namespace powersum::fast_sum {
namespace HWY_NAMESPACE {
namespace {

// m = 1, the integers themselves, is summed in closed form without a
// kernel (integer_sum.h); its lanes take the general way, exactly.
void MapLanes(const LaneJob& job, ParityMap* maps) {
  const std::int32_t m = job.exponent;
  if (m == 2 && kSquaresInIntegers) {
    const SquaresPlan plan = PlanSquares(job);
    if (plan.places != 0) return MapSquares(job, plan, maps);
  }
  const double largest_y = LargestY(job);
  if (!kCountInIntegers) {
    if (m >= 2 && m <= kLargestUnrolled) {
      const FusedScale scale = FusedScaleOf(job, m);
      const GridCount grid(job.binade, m, m == 2, largest_y, scale.term_scale_down);
      if (grid.Usable()) return kUnrolledFusedMaps[m - 2](job, grid, scale.k_scale, maps);
    } else {
      const GridCount grid(job.binade, m, false, largest_y);
      if (grid.Usable()) return MapLanesWith<0, false>(job, grid, maps);
    }
  }
  if (m == 2) return MapLanesCounted<2>(job, largest_y, maps);
  if (m == 3) return MapLanesCounted<3>(job, largest_y, maps);
  return MapLanesCounted<0>(job, largest_y, maps);
}

double Power(double k, std::int32_t m) {
  const D d;
  return hn::GetLane(ExactPowers(hn::Set(d, k), m));
}

// The test seam's powers: a vector of consecutive k at a time, each lane
// its own k, as the near-tie paths form exact terms.
void PowersFrom(std::int32_t m, std::int64_t first_k, std::int32_t count, double* terms) {
  const D d;
  const auto width = static_cast<std::int32_t>(hn::Lanes(d));
  for (std::int32_t done = 0; done < count; done += width) {
    const V k = hn::Add(hn::Set(d, static_cast<double>(first_k + done)), hn::Iota(d, 0));
    alignas(64) double stored[kMaxWidth];
    hn::Store(ExactPowers(k, m), d, stored);
    for (std::int32_t i = 0; i < width && done + i < count; ++i) terms[done + i] = stored[i];
  }
}

// The kernel's name: Highway's name of the target, in lower case.
const char* Name() {
  static char name[16] = {};
  if (name[0] == '\0') {
    const char* target = hwy::TargetName(HWY_TARGET);
    for (std::size_t i = 0; i + 1 < sizeof name && target[i] != '\0'; ++i) {
      name[i] = target[i] >= 'A' && target[i] <= 'Z' ? static_cast<char>(target[i] - 'A' + 'a')
                                                     : target[i];
    }
  }
  return name;
}

}  // namespace

const SumKernel* TargetKernel() {
  static constexpr KernelTestSeam kTestSeam{&PowersFrom};
  static const SumKernel kernel{Name(), static_cast<int>(kVectors * hn::Lanes(D())), &MapLanes,
                                &Power, &kTestSeam};
  return &kernel;
}

}  // namespace HWY_NAMESPACE
}  // namespace powersum::fast_sum
HWY_AFTER_NAMESPACE();

#endif  // HWY_TARGET == POWERSUM_UNIT_TARGET
