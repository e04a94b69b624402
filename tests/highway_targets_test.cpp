// The kernel's own choice of instruction sets against Highway's library:
// the program does not link libhwy (sum_kernel_dispatch.cpp says why) and
// restates which targets a processor runs; this test, linked with the
// library, holds that against hwy::SupportedTargets() on every target this
// build compiles.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>

#include "fast_sum/sum_kernel_test_seam.h"

namespace powersum::fast_sum {
namespace {

// Every target bit of `targets`, lowest (best) first.
template <class Visit>
void ForEachTarget(std::int64_t targets, const Visit& visit) {
  for (; targets != 0; targets &= targets - 1) visit(targets & -targets);
}

TEST(HighwayTargetsTest, EveryCompiledTargetCanBeChosen) {
  const KernelTargets ours = KernelTargetsForTest();
  ASSERT_NE(ours.compiled, 0);
  ForEachTarget(ours.compiled, [&](std::int64_t target) {
    EXPECT_NE(ours.detectable & target, 0)
        << hwy::TargetName(target)
        << " is compiled, but the program's test of the processor never reports it";
  });
}

TEST(HighwayTargetsTest, SupportedTargetsAreHighways) {
  const KernelTargets ours = KernelTargetsForTest();
  const std::int64_t highway = hwy::SupportedTargets();
  ForEachTarget(ours.compiled & ours.detectable, [&](std::int64_t target) {
    EXPECT_EQ(ours.supported & target, highway & target)
        << hwy::TargetName(target) << ": this processor runs it by "
        << ((highway & target) != 0 ? "Highway" : "the program") << " alone";
  });
}

}  // namespace
}  // namespace powersum::fast_sum
