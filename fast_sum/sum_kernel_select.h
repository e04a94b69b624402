// The choice of the fast power sum's kernel: the fastest one the processor
// runs, or one named (benchmarks and tests compare them).
#pragma once

#include <string_view>

#include "fast_sum/sum_kernel.h"

namespace powersum::fast_sum {

// The kernel called `name` (SumKernel::name); nullptr when this build or
// this processor lacks it.
const SumKernel* KernelNamed(std::string_view name);

// The kernel the fast sum takes unless told otherwise: the one that the
// environment variable POWERSUM_KERNEL names, for benchmarks that compare
// them in the whole program, and otherwise (or when it names none this
// processor runs) the fastest.
const SumKernel& DefaultKernel();

}  // namespace powersum::fast_sum
