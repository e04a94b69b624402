// The choice of the fast power sum's kernel: the widest instruction set the
// processor offers, or one named by the caller (tests and benchmarks compare
// them).
#pragma once

#include "fast_sum/sum_kernel.h"

namespace powersum::fast_sum {

enum class SumPath { kAuto, kPortable, kAvx2, kAvx512 };

// The kernel for `path`; nullptr when this build or this processor lacks
// it. kAuto gives the fastest one available, never nullptr.
const SumKernel* KernelFor(SumPath path);

}  // namespace powersum::fast_sum
