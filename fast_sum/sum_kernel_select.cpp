#include "fast_sum/sum_kernel_select.h"

#include "fast_sum/sum_kernel.h"

namespace powersum::fast_sum {
namespace {

#if defined(POWERSUM_X86_KERNELS)
// The processor's own report, which also tells whether the system saves the
// wide registers.
bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("fma");
}
#endif

}  // namespace

const SumKernel* KernelFor(SumPath path) {
  switch (path) {
    case SumPath::kPortable:
      return &PortableKernel();
#if defined(POWERSUM_X86_KERNELS)
    case SumPath::kAvx2:
      return HasAvx2() ? &Avx2Kernel() : nullptr;
    case SumPath::kAvx512:
      return HasAvx512() ? &Avx512Kernel() : nullptr;
    case SumPath::kAuto:
      if (HasAvx512()) return &Avx512Kernel();
      if (HasAvx2()) return &Avx2Kernel();
      return &PortableKernel();
#else
    case SumPath::kAvx2:
    case SumPath::kAvx512:
      return nullptr;
    case SumPath::kAuto:
      return &PortableKernel();
#endif
  }
  return nullptr;
}

}  // namespace powersum::fast_sum
