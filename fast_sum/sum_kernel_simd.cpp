// The hardware kernel, written once against Highway's portable vectors and
// compiled by Highway for each instruction set it targets (foreach_target.h
// includes this file again for each). Two vectors of lanes side by side,
// each vector at most 8 doubles, so a kernel has at most kMaxLanes lanes.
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

// Vectors are kept in arrays (the batches), which the sizeless vectors of
// SVE and RISC-V cannot be; ARM has NEON.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128 | HWY_RVV)
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fast_sum/sum_kernel_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// foreach_target.h first: it includes this file once per target.
#include <hwy/highway.h>

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#if HWY_ARCH_X86
#include <cpuid.h>
#endif

#include "arithmetic/double_bits.h"
#include "fast_sum/sum_kernel.h"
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

void PowersFrom(std::int32_t m, std::int64_t first_k, std::int32_t count, double* terms) {
  const D d;
  const std::size_t width = hn::Lanes(d);
  for (std::int32_t done = 0; done < count; done += static_cast<std::int32_t>(kBatch * width)) {
    V k[kBatch];
    const V lane = hn::Iota(d, 0);
    for (int j = 0; j < kBatch; ++j) {
      k[j] = hn::Add(hn::Set(d, static_cast<double>(first_k + done + j * width)), lane);
    }
    V batch_terms[kBatch];
    BatchPowers(k, m, batch_terms);
    alignas(64) double stored[kBatch * kMaxWidth];
    for (int j = 0; j < kBatch; ++j) hn::Store(batch_terms[j], d, stored + j * width);
    for (std::size_t i = 0; i < kBatch * width && done + i < static_cast<std::size_t>(count); ++i) {
      terms[done + i] = stored[i];
    }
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
  static const SumKernel kernel{Name(), static_cast<int>(kVectors * hn::Lanes(D())), &MapLanes,
                                &Power, &PowersFrom};
  return &kernel;
}

}  // namespace HWY_NAMESPACE
}  // namespace powersum::fast_sum
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace powersum::fast_sum {
namespace {

#if HWY_ARCH_X86
// F16C, which Highway's AVX2 target counts on, from the cpuid instruction
// itself: not every compiler's processor test knows its name (Clang 14's
// does not).
bool HasF16c() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
}
#endif

// The targets this processor runs, as Highway's target bits, by the
// compiler's own test of the processor, which also asks whether the system
// saves the wide registers: for the targets on x86 that this file
// compiles, with the features Highway's targets use. Highway's library
// would tell the same, but it is not linked: there is none for the cross
// builds' targets, and starting it costs every run about 4 ms (it measures
// its timer), three times the rest of the program's start.
[[maybe_unused]] std::int64_t SupportedTargets() {
  std::int64_t targets = HWY_STATIC_TARGET | HWY_SCALAR | HWY_EMU128;
#if HWY_ARCH_X86
  __builtin_cpu_init();
  const bool sse4 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
                    __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul") &&
                    __builtin_cpu_supports("aes");
  const bool avx2 = sse4 && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
                    __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                    __builtin_cpu_supports("fma") && HasF16c();
  const bool avx3 = avx2 && __builtin_cpu_supports("avx512f") &&
                    __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                    __builtin_cpu_supports("avx512bw");
  if (sse4) targets |= HWY_SSE4;
  if (avx2) targets |= HWY_AVX2;
  if (avx3) targets |= HWY_AVX3;
#endif
  return targets;
}

// Whether `target` may give this program's kernel. Without SIMD
// instructions, where doubles are computed in the x87 unit's wider format
// (32-bit x86), products are not rounded to doubles as the kernel needs.
bool Usable(std::int64_t target) {
  return FLT_EVAL_METHOD == 0 || (target & (HWY_SCALAR | HWY_EMU128)) == 0;
}

}  // namespace

std::span<const SumKernel* const> HardwareKernels() {
  static const struct List {
    const SumKernel* kernels[HWY_MAX_DYNAMIC_TARGETS + 2] = {};
    std::size_t count = 0;
    List() {
#if (HWY_TARGETS & (HWY_TARGETS - 1)) == 0
      if (Usable(HWY_STATIC_TARGET)) kernels[count++] = HWY_STATIC_DISPATCH(TargetKernel)();
#else
      // Highway's list of every target's function, in the order of its
      // target bits, the target without SIMD instructions last.
      using Getter = const SumKernel* (*)();
      static constexpr Getter kGetters[] = {HWY_CHOOSE_TARGET_LIST(TargetKernel),
                                            HWY_CHOOSE_FALLBACK(TargetKernel)};
      // Every target compiled here that the processor runs, best first.
      for (std::int64_t targets = SupportedTargets() & HWY_TARGETS; targets != 0;
           targets &= targets - 1) {
        const std::int64_t target = targets & -targets;
        const std::int64_t chosen = (target & (HWY_EMU128 | HWY_SCALAR)) != 0
                                        ? HWY_CHOSEN_TARGET_MASK_SCALAR
                                        : HWY_CHOSEN_TARGET_SHIFT(target);
        const Getter getter = kGetters[hwy::Num0BitsBelowLS1Bit_Nonzero64(chosen) - 1];
        if (getter != nullptr && Usable(target)) kernels[count++] = getter();
      }
#endif
      // The integer kernel, where no hardware kernel can give the bits.
      if (count == 0) kernels[count++] = &PortableKernel();
    }
  } list;
  return {list.kernels, list.count};
}

}  // namespace powersum::fast_sum
#endif  // HWY_ONCE
