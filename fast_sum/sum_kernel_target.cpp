// The hardware kernel, written once against Highway's portable vectors and
// compiled for one instruction set per unit: the build compiles this file
// once for each of the kernel's targets, with POWERSUM_KERNEL_TARGET set to
// its target bit (unset: Highway's static target), so that the targets
// build side by side; sum_kernel_dispatch.cpp chooses among them at run
// time. Two vectors of lanes side by side, each vector at most 8 doubles,
// so a kernel has at most kMaxLanes lanes.
//
// Which way counts a job's lanes on each instruction set, the strategy
// table says (sum_kernel_strategy-inl.h). The files, each opening with
// what it computes and why it is exact:
//   sum_kernel_strategy-inl.h  which way counts which m on which instruction set
//   sum_kernel_lanes-inl.h     lanes, batches, steps, counts, the near-tie path
//   sum_kernel_products-inl.h  products and powers, plain and exact
//   sum_kernel_counts-inl.h    FloatCount, IntegerCount, GridCount
//   sum_kernel_squares-inl.h   squares in integers
//   sum_kernel_plain-inl.h     plain lanes
//   sum_kernel_fused-inl.h     fused lanes
// Each includes what it builds on, under Highway's per-target include
// guard.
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
// compiled for the unit's target alone. The static unit compiles none
// where the static target has a unit of its own (a build for a newer
// processor than the default).
#include "fast_sum/sum_kernel_targets.h"
#ifdef POWERSUM_KERNEL_TARGET
#define HWY_DISABLED_TARGETS (~(POWERSUM_KERNEL_TARGET | HWY_BASELINE_TARGETS))
#define POWERSUM_UNIT_TARGET POWERSUM_KERNEL_TARGET
#else
#define HWY_DISABLED_TARGETS (~HWY_BASELINE_TARGETS)
#define POWERSUM_UNIT_TARGET \
  ((HWY_STATIC_TARGET & (POWERSUM_KERNEL_UNIT_TARGETS)) == 0 ? HWY_STATIC_TARGET : 0)
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fast_sum/sum_kernel_target.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// foreach_target.h first: it includes this file once per target.
#include <hwy/highway.h>

#if HWY_TARGET == POWERSUM_UNIT_TARGET

#include <cstddef>
#include <cstdint>

#include "fast_sum/sum_kernel.h"
#include "fast_sum/sum_kernel_counts-inl.h"
#include "fast_sum/sum_kernel_fused-inl.h"
#include "fast_sum/sum_kernel_lanes-inl.h"
#include "fast_sum/sum_kernel_plain-inl.h"
#include "fast_sum/sum_kernel_products-inl.h"
#include "fast_sum/sum_kernel_squares-inl.h"
#include "fast_sum/sum_kernel_strategy-inl.h"
#include "fast_sum/sum_kernel_test_seam.h"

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
    if (m >= kSmallestUnrolled && m <= kLargestUnrolled) {
      const FusedScale scale = FusedScaleOf(job, m);
      const GridCount grid(job.binade, m, m == 2, largest_y, scale.term_scale_down);
      if (grid.Usable())
        return kUnrolledFusedMaps[m - kSmallestUnrolled](job, grid, scale.k_scale, maps);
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
    alignas(kVectorAlignment) double stored[kMaxWidth];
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
