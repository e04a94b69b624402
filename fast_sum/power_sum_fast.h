// The power sum Σ PowerOf(k, m), k = 1 … n, computed fast and exactly: the
// same double as the term-by-term rule, bit for bit. Inside a binade the
// additions become integer counts (ulp_count.h) that SIMD kernels take many
// terms at a time, on two threads where the processor has two cores; every
// step that leaves a binade is taken by the rounding rule itself.
//
// An overflow is never raised here: the sum stops short of it and leaves the
// last steps to the term-by-term rule, which raises it from its own step.
#pragma once

#include <cstdint>

#include "fast_sum/sum_kernel_select.h"

namespace powersum {

// How far the fast sum got: `sum` is the exact sum of the terms 1 …
// next_term - 1. next_term is n + 1 for a finished sum (1 when n <= 0);
// anything less means that an overflow lies a few steps ahead.
struct SumProgress {
  double sum = 0.0;
  std::int64_t next_term = 1;
};

// How the work is done; the result never depends on it.
struct FastSumSettings {
  const fast_sum::SumKernel* kernel = nullptr;          // nullptr: DefaultKernel()
  int threads = 0;                                      // 0: one per core, at most two
  std::int32_t lane_length = fast_sum::kMaxLaneLength;  // terms per SIMD lane and call
  std::int64_t min_parallel = 1 << 18;  // the shortest stretch shared by two threads
  std::int64_t chunk_length = 1 << 20;  // terms per chunk a thread claims
};

SumProgress SumOfPowersFast(std::int32_t m, std::int32_t n);
SumProgress SumOfPowersFast(std::int32_t m, std::int32_t n, const FastSumSettings& settings);

}  // namespace powersum
