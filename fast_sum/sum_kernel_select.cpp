/*
 * Finds a kernel by its exact name, and chooses the default one through an environment variable.
 */
#include "fast_sum/sum_kernel_select.h"

#include <cstdlib>
#include <string_view>

#include "fast_sum/sum_kernel.h"

namespace powersum::fast_sum {

const SumKernel* KernelNamed(std::string_view name) {
  if (name == PortableKernel().name) return &PortableKernel();
  for (const SumKernel* kernel : HardwareKernels()) {
    if (name == kernel->name) return kernel;
  }
  return nullptr;
}

const SumKernel& DefaultKernel() {
  // Runs once, on the first call: later changes to the variable have no effect.
  static const SumKernel& kernel = []() -> const SumKernel& {
    const char* name = std::getenv("POWERSUM_KERNEL");
    const SumKernel* named = name != nullptr ? KernelNamed(name) : nullptr;
    // An unknown name falls back without an error, just as an unset variable does.
    return named != nullptr ? *named : *HardwareKernels().front();
  }();
  return kernel;
}

}  // namespace powersum::fast_sum
