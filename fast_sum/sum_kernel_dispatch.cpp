// The choice among the hardware kernel's units (sum_kernel_target.cpp, one
// per instruction set) at run time: every one this build has and this
// processor runs, best first.
//
// This is Highway's own dispatch (HWY_DYNAMIC_DISPATCH) rebuilt without its
// library: there is no libhwy for the cross builds' processors, and the
// library measures its timer when it starts, about 4 ms of every run, three
// times the rest of the program's start. So the choice rests on parts of
// Highway's headers that are not its public interface, all of them here
// (and HWY_BASELINE_TARGETS in the units):
//   - HWY_CHOOSE_TARGET_LIST and HWY_CHOOSE_FALLBACK, the table of every
//     target's function, and its index for a target bit:
//     hwy::Num0BitsBelowLS1Bit_Nonzero64 of HWY_CHOSEN_TARGET_SHIFT(target)
//     (HWY_CHOSEN_TARGET_MASK_SCALAR for the targets without SIMD) less 1;
//   - the namespaces N_<TARGET> in which each unit defines its kernel;
//   - the processor features each x86 target needs, restated in
//     SupportedTargets as Highway's library tests them.
// The build accepts only the Highway versions this was checked against
// (cmake/highway_version.cmake), and highway_targets_test holds
// SupportedTargets against the library's hwy::SupportedTargets(), failing
// for a target Highway compiles here that SupportedTargets cannot report.
#include "fast_sum/sum_kernel_targets.h"
#define HWY_DISABLED_TARGETS POWERSUM_KERNEL_DISABLED_TARGETS

#include <hwy/highway.h>

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <span>

#if HWY_ARCH_X86
#include <cpuid.h>
#endif

#include "fast_sum/sum_kernel.h"
#include "fast_sum/sum_kernel_test_seam.h"

// The kernel of each target, in Highway's namespace of the target, defined
// in the target's unit. A build that lacks the unit of a target Highway
// compiles here fails to link, naming it.
#define POWERSUM_TARGET_KERNEL(target_namespace)   \
  namespace powersum::fast_sum::target_namespace { \
  const SumKernel* TargetKernel();                 \
  }
POWERSUM_TARGET_KERNEL(N_SCALAR)
POWERSUM_TARGET_KERNEL(N_EMU128)
POWERSUM_TARGET_KERNEL(N_SSE4)
POWERSUM_TARGET_KERNEL(N_AVX2)
POWERSUM_TARGET_KERNEL(N_AVX3)
POWERSUM_TARGET_KERNEL(N_NEON)
#undef POWERSUM_TARGET_KERNEL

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

// The targets every processor of the build's kind runs, and those the
// test below tells.
constexpr std::int64_t kTargetsWithoutTest = HWY_STATIC_TARGET | HWY_SCALAR | HWY_EMU128;
#if HWY_ARCH_X86
constexpr std::int64_t kTestedTargets = HWY_SSE4 | HWY_AVX2 | HWY_AVX3;
#else
constexpr std::int64_t kTestedTargets = 0;
#endif

// The targets this processor runs, as Highway's target bits, by the
// compiler's own test of the processor, which also asks whether the system
// saves the wide registers: for the targets on x86 that this file
// compiles, with the features Highway's targets use. Highway's library
// would tell the same, but it is not linked: there is none for the cross
// builds' targets, and starting it costs every run about 4 ms (it measures
// its timer), three times the rest of the program's start.
std::int64_t SupportedTargets() {
  std::int64_t targets = kTargetsWithoutTest;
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

KernelTargets KernelTargetsForTest() {
  return {HWY_TARGETS, kTargetsWithoutTest | kTestedTargets, SupportedTargets() & HWY_TARGETS};
}

}  // namespace powersum::fast_sum
