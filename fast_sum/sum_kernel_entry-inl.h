// The hardware kernel of each instruction set as its dispatch sees it:
// included by sum_kernel_dispatch.cpp once for every Highway target the
// build compiles (foreach_target.h), each time declaring the kernel that
// the target's unit (sum_kernel_target.cpp) defines in Highway's namespace
// of the target, and entering it under the target's bit in
// kTargetKernel, with the processor features Highway compiles that target
// for (its HWY_TARGET_STR) in kTargetFeatures. A build that lacks the unit
// of a target it compiles fails to link, naming that namespace's
// TargetKernel.

// Once, for every target.
#ifndef POWERSUM_FAST_SUM_SUM_KERNEL_ENTRY_ONCE_
#define POWERSUM_FAST_SUM_SUM_KERNEL_ENTRY_ONCE_

#include <cstdint>

#include "fast_sum/sum_kernel.h"

namespace powersum::fast_sum {

using TargetKernelGetter = const SumKernel* (*)();

// The kernel of the target with Highway's target bit `kTarget`; nullptr
// for a target this build does not compile.
template <std::int64_t kTarget>
inline constexpr TargetKernelGetter kTargetKernel = nullptr;

// Whether the build enters a kernel for that target: a flag of its own,
// since whether a function's address is null is no constant expression to
// every compiler (GCC's undefined-behaviour sanitizer makes it a run-time
// test).
template <std::int64_t kTarget>
inline constexpr bool kHasTargetKernel = false;

// The processor features the target's code is compiled for, as Highway's
// target string names them ("sse2,ssse3,..."); empty for a target compiled
// for none beyond the build's own flags (the scalar and emulated ones).
template <std::int64_t kTarget>
inline constexpr const char* kTargetFeatures = "";

}  // namespace powersum::fast_sum

#endif  // POWERSUM_FAST_SUM_SUM_KERNEL_ENTRY_ONCE_

// Per target: Highway's include guard, flipped for each target.
#if defined(POWERSUM_FAST_SUM_SUM_KERNEL_ENTRY_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef POWERSUM_FAST_SUM_SUM_KERNEL_ENTRY_INL_H_
#undef POWERSUM_FAST_SUM_SUM_KERNEL_ENTRY_INL_H_
#else
#define POWERSUM_FAST_SUM_SUM_KERNEL_ENTRY_INL_H_
#endif

#include <hwy/highway.h>

namespace powersum::fast_sum {
namespace HWY_NAMESPACE {
const SumKernel* TargetKernel();
}  // namespace HWY_NAMESPACE

template <>
inline constexpr TargetKernelGetter kTargetKernel<(HWY_TARGET)> = &HWY_NAMESPACE::TargetKernel;
template <>
inline constexpr bool kHasTargetKernel<(HWY_TARGET)> = true;
#ifdef HWY_TARGET_STR
template <>
inline constexpr const char* kTargetFeatures<(HWY_TARGET)> = HWY_TARGET_STR;
#endif

}  // namespace powersum::fast_sum

#endif  // per-target include guard
