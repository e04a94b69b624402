// The instruction sets the hardware kernel is compiled for, as Highway's
// target bits: Highway's static target (the best one the compiler's flags
// guarantee, of which the static unit compiles the kernel) and the targets
// that fast_sum/CMakeLists.txt builds a unit for, POWERSUM_KERNEL_UNIT_TARGETS
// (there: SSE4, AVX2 and AVX3 on x86-64, SSE4 on 32-bit x86). Every other
// target is disabled, so that a target a later Highway adds is never
// compiled without a unit that defines its kernel; an AVX-512 processor
// takes the AVX3 kernel whatever newer AVX-512 targets that Highway knows.
// Macros only, for the kernel's units (sum_kernel_target.cpp) and its
// dispatch (sum_kernel_dispatch.cpp), each before it includes Highway:
// Highway reads HWY_DISABLED_TARGETS when it is first included.
#pragma once

#ifndef POWERSUM_KERNEL_UNIT_TARGETS
#error "POWERSUM_KERNEL_UNIT_TARGETS: the kernel units' targets, set by fast_sum/CMakeLists.txt"
#endif

#define POWERSUM_KERNEL_TARGETS (HWY_BASELINE_TARGETS | (POWERSUM_KERNEL_UNIT_TARGETS))
