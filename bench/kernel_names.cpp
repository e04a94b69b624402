// Prints the name of every hardware kernel of the fast sum that this build
// has and this processor runs, fastest first, one a line: the names that
// POWERSUM_KERNEL takes (bench/kernels.sh forces each in turn).
#include <cstdio>

#include "fast_sum/sum_kernel.h"

int main() {
  for (const powersum::fast_sum::SumKernel* kernel : powersum::fast_sum::HardwareKernels()) {
    std::printf("%s\n", kernel->name);
  }
  return 0;
}
