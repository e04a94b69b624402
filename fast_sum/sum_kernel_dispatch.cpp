// The choice among the hardware kernel's units (sum_kernel_target.cpp, one
// per instruction set) at run time: every one this build has and this
// processor runs, best first.
//
// Highway's own dispatch (HWY_DYNAMIC_DISPATCH) needs its library, which
// is not linked: there is none for the cross builds' processors, and it
// measures its timer when it starts, about 4 ms of every run, three times
// the rest of the program's start. So the table of kernels is built here
// from Highway's public target macros alone: foreach_target.h includes
// sum_kernel_entry-inl.h for every target of HWY_TARGETS, which enters the
// kernel of HWY_NAMESPACE under the target's bit (HWY_TARGET); Highway's
// target bits rank the targets, best lowest. Which targets this processor
// runs, SupportedTargets restates as Highway's library tests them, for the
// x86 targets the kernel has units for; highway_targets_test holds it
// against the library's hwy::SupportedTargets(), failing for a target
// compiled here that SupportedTargets cannot report.
#include "fast_sum/sum_kernel_targets.h"
#define HWY_DISABLED_TARGETS (~POWERSUM_KERNEL_TARGETS)

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fast_sum/sum_kernel_entry-inl.h"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// foreach_target.h first: it includes the entries once per target but the
// static one, whose entry follows.
#include <hwy/highway.h>

#include <array>
#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "fast_sum/sum_kernel_entry-inl.h"

#if HWY_ARCH_X86
#include <cpuid.h>
#endif

#include "fast_sum/sum_kernel.h"
#include "fast_sum/sum_kernel_test_seam.h"

namespace powersum::fast_sum {
namespace {

// The targets this build compiles, as one unsigned mask.
constexpr std::uint64_t kCompiledTargets = static_cast<std::uint64_t>(HWY_TARGETS);

// Every target's kernel by the index of its bit; a bit Highway has no
// target for is never set in HWY_TARGETS.
template <std::size_t... kBits>
constexpr std::array<TargetKernelGetter, sizeof...(kBits)> KernelsByBit(
    std::index_sequence<kBits...>) {
  return {kTargetKernel<std::int64_t{1} << kBits>...};
}
constexpr auto kKernelsByBit = KernelsByBit(std::make_index_sequence<63>());

// The targets whose kernels the build enters, as one mask.
template <std::size_t... kBits>
constexpr std::uint64_t TargetsWithKernels(std::index_sequence<kBits...>) {
  return ((kHasTargetKernel<std::int64_t{1} << kBits> ? std::uint64_t{1} << kBits : 0) | ...);
}
static_assert((kCompiledTargets & ~TargetsWithKernels(std::make_index_sequence<63>())) == 0,
              "every target the build compiles has a kernel");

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
// saves the wide registers: for the targets on x86 that the kernel has
// units for, with the features Highway's targets use.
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
    const SumKernel* kernels[std::popcount(kCompiledTargets) + 1] = {};
    std::size_t count = 0;
    List() {
      // Every target compiled here that the processor runs, best (lowest
      // bit) first.
      const auto runs = static_cast<std::uint64_t>(SupportedTargets()) & kCompiledTargets;
      for (std::uint64_t targets = runs; targets != 0; targets &= targets - 1) {
        const int bit = std::countr_zero(targets);
        if (Usable(std::int64_t{1} << bit)) kernels[count++] = kKernelsByBit[bit]();
      }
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
