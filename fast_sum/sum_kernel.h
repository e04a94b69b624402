// The inner loops of the fast power sum, one set per instruction set: the
// terms PowerOf(k, m) under the two-step rule, and the parity maps
// (ulp_count.h) of runs of consecutive terms. Every kernel gives the same
// bits; they differ only in speed.
//
// This header holds plain declarations only: the hardware kernel is compiled
// for several instruction sets and must not share inline code with the rest
// of the program, or the linker could keep a copy that the running processor
// cannot execute.
#pragma once

#include <cstdint>
#include <span>

#include "fast_sum/ulp_count.h"

namespace powersum::fast_sum {

// The longest run a lane may take: its count then stays below 2^63, as a
// step adds at most 2^52 + 1 (units capped at 2^63, taken to whole counts).
inline constexpr std::int32_t kMaxLaneLength = 1024;
static_assert(kMaxLaneLength * ((kSaturatedUnits >> kExtraBits) + 1) < kSaturatedUnits);
// The most lanes a kernel works on at once.
inline constexpr int kMaxLanes = 16;

// Lane i covers the terms first_term + i * lane_length … first_term +
// (i + 1) * lane_length - 1, all counted in the given binade.
struct LaneJob {
  std::int32_t exponent = 1;     // m, 1 or more
  std::int64_t first_term = 1;   // k of the first term, 1 or more
  std::int32_t lane_length = 1;  // 1 … kMaxLaneLength
  int binade = 0;                // E of the sum, 0 … 1023
};

struct KernelTestSeam;  // sum_kernel_test_seam.h

struct SumKernel {
  const char* name;
  int lanes;  // the number of lanes map_lanes fills, at most kMaxLanes
  // The parity maps of the job's lanes, in order, into maps[0 … lanes-1].
  void (*map_lanes)(const LaneJob& job, ParityMap* maps);
  // PowerOf(k, m) under the two-step rule; +infinity or NaN when a step
  // overflows.
  double (*power)(double k, std::int32_t m);
  // What the tests alone reach inside the kernel.
  const KernelTestSeam* test_seam;
};

// Exact integer software: runs anywhere.
const SumKernel& PortableKernel();

// Hardware doubles, SIMD vectors where the processor has them: the kernels
// of the instruction sets this build has and this processor runs, fastest
// first. Never empty: the integer kernel alone where no hardware kernel can
// give the bits.
std::span<const SumKernel* const> HardwareKernels();

}  // namespace powersum::fast_sum
