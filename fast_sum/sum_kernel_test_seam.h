// The test seam of the kernels: what the tests reach inside them and the
// program itself never calls.
#pragma once

#include <cstdint>

namespace powersum::fast_sum {

// The hardware kernel's instruction sets as Highway's target bits: those
// this build compiles, those the program's own test of the processor can
// report at all, and those it reports for this processor (of the compiled
// ones). The tests hold them against Highway's library.
struct KernelTargets {
  std::int64_t compiled = 0;
  std::int64_t detectable = 0;
  std::int64_t supported = 0;
};
KernelTargets KernelTargetsForTest();

}  // namespace powersum::fast_sum
