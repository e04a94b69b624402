// The kernel's test of the processor against Highway's own definitions,
// whatever processor runs this test: for every target the kernel is
// compiled for but the static one (whose features the build's flags
// require of every processor), a processor with exactly the features
// Highway compiles that target for runs it, and one that lacks any one of
// them does not. The features are Highway's target strings
// (HWY_TARGET_STR), collected here for the same targets as the dispatch
// compiles (foreach_target.h includes this file once for each).
#include "fast_sum/sum_kernel_targets.h"
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (~POWERSUM_KERNEL_TARGETS)
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tests/kernel_target_features_test.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// foreach_target.h first: it includes this file once per target but the
// static one.
#include <hwy/highway.h>

#ifndef POWERSUM_TESTS_KERNEL_TARGET_FEATURES_ONCE_
#define POWERSUM_TESTS_KERNEL_TARGET_FEATURES_ONCE_
#include <cstdint>

namespace powersum::fast_sum {
namespace {
// Highway's target string of each compiled target; nullptr for the others.
template <std::int64_t kTarget>
constexpr const char* kHighwayTargetString = nullptr;
}  // namespace
}  // namespace powersum::fast_sum
#endif

namespace powersum::fast_sum {
namespace {
#ifdef HWY_TARGET_STR
template <>
constexpr const char* kHighwayTargetString<(HWY_TARGET)> = HWY_TARGET_STR;
#else
template <>
constexpr const char* kHighwayTargetString<(HWY_TARGET)> = "";
#endif
}  // namespace
}  // namespace powersum::fast_sum

#if HWY_ONCE
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fast_sum/sum_kernel_test_seam.h"

namespace powersum::fast_sum {
namespace {

template <std::size_t... kBits>
constexpr std::array<const char*, sizeof...(kBits)> StringsByBit(std::index_sequence<kBits...>) {
  return {kHighwayTargetString<std::int64_t{1} << kBits>...};
}
constexpr auto kStringsByBit = StringsByBit(std::make_index_sequence<63>());

// A target string's feature names.
std::vector<std::string_view> Features(std::string_view text) {
  std::vector<std::string_view> names;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    names.push_back(text.substr(0, comma));
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
  }
  return names;
}

struct Target {
  std::int64_t bit;
  std::string name;
  std::vector<std::string_view> features;
};

// Every compiled target that the processor is asked about, with Highway's
// features for it.
std::vector<Target> TestedTargets() {
  std::vector<Target> targets;
  const std::int64_t compiled = HWY_TARGETS & ~std::int64_t{HWY_STATIC_TARGET};
  for (std::int64_t rest = compiled; rest != 0; rest &= rest - 1) {
    const std::int64_t bit = rest & -rest;
    const char* text =
        kStringsByBit[static_cast<std::size_t>(std::countr_zero(static_cast<std::uint64_t>(bit)))];
    targets.push_back({bit, hwy::TargetName(bit), Features(text == nullptr ? "" : text)});
  }
  return targets;
}

TEST(KernelTargetFeaturesTest, ATargetRunsWithExactlyTheFeaturesHighwayCompilesItFor) {
  for (const Target& target : TestedTargets()) {
    EXPECT_NE(TargetsRunWithFeatures(target.features) & target.bit, 0)
        << target.name << " is not run with the features of its target string";
  }
}

TEST(KernelTargetFeaturesTest, ATargetLackingAnyOfItsFeaturesIsNotRun) {
  // Every feature any compiled target is compiled for, less one.
  std::vector<std::string_view> every;
  for (const Target& target : TestedTargets())
    every.insert(every.end(), target.features.begin(), target.features.end());
  std::sort(every.begin(), every.end());
  every.erase(std::unique(every.begin(), every.end()), every.end());
  for (const Target& target : TestedTargets()) {
    for (const std::string_view lacking : target.features) {
      std::vector<std::string_view> others;
      std::remove_copy(every.begin(), every.end(), std::back_inserter(others), lacking);
      EXPECT_EQ(TargetsRunWithFeatures(others) & target.bit, 0)
          << target.name << " is run without " << lacking;
    }
  }
}

// The static target needs nothing of the processor.
TEST(KernelTargetFeaturesTest, TheStaticTargetRunsWithNoFeatures) {
  EXPECT_NE(TargetsRunWithFeatures({}) & HWY_STATIC_TARGET, 0);
}

}  // namespace
}  // namespace powersum::fast_sum
#endif  // HWY_ONCE
