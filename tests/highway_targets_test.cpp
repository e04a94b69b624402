// The kernel's own choice of instruction sets against Highway's library:
// the program does not link libhwy (sum_kernel_dispatch.cpp says why) and
// asks the processor itself for the features of each target's string;
// this test, linked with the library, holds what it finds on the processor
// that runs the test, and the kernel it chooses first, against
// hwy::SupportedTargets() on every target this build compiles
// (kernel_target_features_test holds the features asked against the
// target strings on any processor).
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cctype>
#include <cfloat>
#include <cstdint>
#include <string>

#include "fast_sum/sum_kernel.h"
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

// The program's first choice is the kernel of the best target that
// Highway's library says this processor runs, of those the build compiles.
TEST(HighwayTargetsTest, TheFastestKernelIsOfHighwaysBestCompiledTarget) {
  if (FLT_EVAL_METHOD != 0)
    GTEST_SKIP() << "doubles in the x87 unit: the static kernel is left out";
  const std::int64_t runs = hwy::SupportedTargets() & KernelTargetsForTest().compiled;
  ASSERT_NE(runs, 0);
  std::string best = hwy::TargetName(runs & -runs);
  for (char& c : best) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(HardwareKernels().front()->name, best);
}

#if HWY_ARCH_X86_64
// Whatever Highway calls a processor with AVX-512 (later versions add
// targets for newer ones), the program runs its AVX-512 kernel there.
TEST(HighwayTargetsTest, AnAvx512ProcessorGetsTheAvx512Kernel) {
  std::int64_t avx512 = HWY_AVX3 | HWY_AVX3_DL;
#ifdef HWY_AVX3_ZEN4
  avx512 |= HWY_AVX3_ZEN4;
#endif
#ifdef HWY_AVX3_SPR
  avx512 |= HWY_AVX3_SPR;
#endif
  if ((hwy::SupportedTargets() & avx512) == 0) GTEST_SKIP() << "this processor lacks AVX-512";
  EXPECT_STREQ(HardwareKernels().front()->name, "avx3");
}
#endif

}  // namespace
}  // namespace powersum::fast_sum
