// The test seam of the kernels: what the tests reach inside them and the
// program itself never calls.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace powersum::fast_sum {

struct KernelTestSeam {
  // PowerOf(k, m) under the two-step rule for k = first_k … first_k +
  // count - 1, into terms[0 … count-1], several k side by side as the
  // kernel forms exact terms; +infinity or NaN where a step overflows.
  void (*powers)(std::int32_t m, std::int64_t first_k, std::int32_t count, double* terms);
};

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

// The compiled targets that the program's check lets a processor run
// whose usable features are exactly `features`, by the names of Highway's
// target strings ("avx2", "sse4.1", ...; names the check does not know
// count for nothing): the static target, and every other one whose
// features all are among them.
std::int64_t TargetsRunWithFeatures(std::span<const std::string_view> features);

}  // namespace powersum::fast_sum
