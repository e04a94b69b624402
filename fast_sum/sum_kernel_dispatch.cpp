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
// runs is asked of it feature by feature, for exactly the features Highway
// compiles each target for: its target string (HWY_TARGET_STR, entered
// with the kernel as kTargetFeatures), read through the x86 feature table
// (x86_features.h), so that the check follows the Highway it is built
// with. kernel_target_features_test holds the check against those strings
// on made-up processors; highway_targets_test holds it against Highway's
// library, hwy::SupportedTargets(), on the processor it runs on.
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
#include <limits>
#include <span>
#include <string_view>
#include <utility>

#include "fast_sum/sum_kernel.h"
#include "fast_sum/sum_kernel_entry-inl.h"
#include "fast_sum/sum_kernel_test_seam.h"
#include "fast_sum/x86_features.h"

namespace powersum::fast_sum {
namespace {

// The targets this build compiles, as one unsigned mask.
constexpr std::uint64_t kCompiledTargets = static_cast<std::uint64_t>(HWY_TARGETS);
// Highway's targets are bits of a signed 64-bit mask below its sign: 63.
constexpr std::size_t kTargetBits = std::numeric_limits<std::int64_t>::digits;
constexpr auto kEveryTargetBit = std::make_index_sequence<kTargetBits>();

// Every target's kernel by the index of its bit; a bit Highway has no
// target for is never set in HWY_TARGETS.
template <std::size_t... kBits>
constexpr std::array<TargetKernelGetter, sizeof...(kBits)> KernelsByBit(
    std::index_sequence<kBits...>) {
  return {kTargetKernel<std::int64_t{1} << kBits>...};
}
constexpr auto kKernelsByBit = KernelsByBit(kEveryTargetBit);

// The targets whose kernels the build enters, as one mask.
template <std::size_t... kBits>
constexpr std::uint64_t TargetsWithKernels(std::index_sequence<kBits...>) {
  return ((kHasTargetKernel<std::int64_t{1} << kBits> ? std::uint64_t{1} << kBits : 0) | ...);
}
static_assert((kCompiledTargets & ~TargetsWithKernels(kEveryTargetBit)) == 0,
              "every target the build compiles has a kernel");

// The processor features each target's code may use, by the index of its
// bit: Highway's own list for the target (kTargetFeatures), as a mask of
// the x86 feature table.
template <std::size_t... kBits>
constexpr std::array<FeatureMask, sizeof...(kBits)> FeaturesByBit(std::index_sequence<kBits...>) {
  return {FeatureMaskOf(kTargetFeatures<std::int64_t{1} << kBits>)...};
}
constexpr auto kFeaturesByBit = FeaturesByBit(kEveryTargetBit);

// The targets that need no test of the processor: the static one, whose
// features the build's own flags require of every processor it runs on.
constexpr std::int64_t kTargetsWithoutTest = HWY_STATIC_TARGET;

// The targets whose every feature the table can ask the processor about.
template <std::size_t... kBits>
constexpr std::uint64_t TestableTargets(std::index_sequence<kBits...>) {
  return (((kFeaturesByBit[kBits] & kUnknownFeature) == 0 ? std::uint64_t{1} << kBits : 0) | ...);
}
constexpr std::int64_t kDetectableTargets =
    kTargetsWithoutTest | static_cast<std::int64_t>(TestableTargets(kEveryTargetBit));
static_assert((kCompiledTargets & ~static_cast<std::uint64_t>(kDetectableTargets)) == 0,
              "a feature of a compiled target's Highway target string is missing from the x86 "
              "feature table (x86_features.h)");

// The compiled targets a processor with the `usable` features runs: the
// static one, and each whose every feature is usable.
std::int64_t TargetsRunWith(FeatureMask usable) {
  std::int64_t targets = kTargetsWithoutTest;
  for (std::uint64_t rest = kCompiledTargets; rest != 0; rest &= rest - 1) {
    const int bit = std::countr_zero(rest);
    if ((kFeaturesByBit[bit] & ~usable) == 0) targets |= std::int64_t{1} << bit;
  }
  return targets & HWY_TARGETS;
}

// The targets this processor runs, as Highway's target bits.
std::int64_t SupportedTargets() { return TargetsRunWith(UsableX86Features()); }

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
  return {HWY_TARGETS, kDetectableTargets, SupportedTargets()};
}

std::int64_t TargetsRunWithFeatures(std::span<const std::string_view> features) {
  FeatureMask usable = 0;
  for (const std::string_view name : features) usable |= FeatureMaskOf(name) & ~kUnknownFeature;
  return TargetsRunWith(usable);
}

}  // namespace powersum::fast_sum
