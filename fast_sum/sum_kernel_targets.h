// The instruction sets the hardware kernel is compiled for: every target
// Highway has for the build's processor but these. Vectors are kept in
// arrays (the batches), which the sizeless vectors of SVE and RISC-V cannot
// be (ARM has NEON); a processor with SSSE3 but no SSE4 takes the kernel
// without SIMD instructions. Macros only, for the kernel's units
// (sum_kernel_target.cpp) and its dispatch (sum_kernel_dispatch.cpp), each
// before it includes Highway.
#pragma once

#define POWERSUM_KERNEL_DISABLED_TARGETS \
  (HWY_SSSE3 | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128 | HWY_RVV)
