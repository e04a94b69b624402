// The kernel for any processor: every product through the exact software
// core, one term at a time. The fast kernels must give its bits.
#include <cstdint>
#include <limits>

#include "arithmetic/binary_power.h"
#include "arithmetic/extended.h"
#include "fast_sum/sum_kernel.h"
#include "fast_sum/sum_kernel_test_seam.h"
#include "fast_sum/ulp_count.h"

namespace powersum::fast_sum {
namespace {

// Its lanes: any number up to kMaxLanes gives the same bits; four, as
// the SSE4 kernel has.
constexpr int kPortableLanes = 4;
static_assert(kPortableLanes <= kMaxLanes);

// A product under the two-step rule; an overflow stays one through every
// later step (all operands are 1 or more).
StoredDouble MultiplyStored(StoredDouble a, StoredDouble b) {
  if (a.overflow || b.overflow) return {0.0, true};
  return MultiplyDoubles(a.value, b.value);
}

// PowerOf's binary exponentiation, with infinity for an overflow.
double PortablePower(double k, std::int32_t m) {
  const StoredDouble power =
      BinaryPower(StoredDouble{1.0, false}, StoredDouble{k, false}, m, &MultiplyStored,
                  [](StoredDouble p) { return MultiplyStored(p, p); });
  return power.overflow ? std::numeric_limits<double>::infinity() : power.value;
}

void PortableMapLanes(const LaneJob& job, ParityMap* maps) {
  for (int lane = 0; lane < kPortableLanes; ++lane) {
    const std::int64_t first = job.first_term + std::int64_t{lane} * job.lane_length;
    std::uint64_t from_even = 0;
    std::uint64_t from_odd = 1;
    for (std::int32_t i = 0; i < job.lane_length; ++i) {
      const double term = PortablePower(static_cast<double>(first + i), job.exponent);
      const std::uint64_t units = TermUnits(term, job.binade);
      from_even = StepCount(from_even, units);
      from_odd = StepCount(from_odd, units);
    }
    maps[lane] = {from_even, from_odd};
  }
}

void PortablePowers(std::int32_t m, std::int64_t first_k, std::int32_t count, double* terms) {
  for (std::int32_t i = 0; i < count; ++i) {
    terms[i] = PortablePower(static_cast<double>(first_k + i), m);
  }
}

}  // namespace

const SumKernel& PortableKernel() {
  static constexpr KernelTestSeam kTestSeam{&PortablePowers};
  static const SumKernel kernel{"portable", kPortableLanes, &PortableMapLanes, &PortablePower,
                                &kTestSeam};
  return kernel;
}

}  // namespace powersum::fast_sum
