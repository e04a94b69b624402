#include "fast_sum/power_sum_fast.h"

#include <algorithm>
#include <cfenv>
#include <cstdint>
#include <thread>

#include "fast_sum/integer_sum.h"
#include "fast_sum/sum_engine.h"
#include "fast_sum/sum_helper.h"
#include "fast_sum/sum_kernel.h"
#include "fast_sum/sum_kernel_select.h"
#include "fast_sum/ulp_count.h"

namespace powersum {
namespace {

using fast_sum::CountSum;
using fast_sum::MappingHelper;
using fast_sum::SumEngine;
using fast_sum::SumState;

int ThreadCount(int requested) {
  if (requested > 0) return std::min(requested, 2);
#if (!defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)) && !defined(POWERSUM_NO_HELPER_THREAD)
  return std::thread::hardware_concurrency() >= 2 ? 2 : 1;
#else
  return 1;
#endif
}

// The hardware kernels round to nearest; under any other rounding (never
// set by this program) only the integer kernel gives the rule's bits.
const fast_sum::SumKernel& ChooseKernel(const fast_sum::SumKernel* kernel) {
  if (std::fegetround() != FE_TONEAREST) return fast_sum::PortableKernel();
  return kernel != nullptr ? *kernel : fast_sum::DefaultKernel();
}

// The sum up to n with a second thread: while the sum is far from the next
// binade, the stretch before it is cut into chunks that both threads map,
// and the maps are applied in order. Near a binade's end, and wherever a map
// shows that the sum left its binade after all, the engine goes on alone.
bool SumOnTwoThreads(const SumEngine& engine, MappingHelper& helper, std::int64_t n,
                     const FastSumSettings& settings, SumState& state) {
  const std::int64_t min_parallel = std::max<std::int64_t>(settings.min_parallel, 2);
  const std::int64_t chunk_length = std::max<std::int64_t>(settings.chunk_length, 1);
  fast_sum::ParityMap maps[fast_sum::kMaxChunks];
  while (state.last_term < n) {
    const std::int64_t left = n - state.last_term;
    const std::int64_t room = engine.TermsWithinBinade(state);
    if (left < 2 * min_parallel || room < 2 * min_parallel) {
      if (!engine.Advance(state, std::min(n, state.last_term + 2 * min_parallel))) return false;
      continue;
    }
    const std::int64_t stretch = std::min({room, left, fast_sum::kMaxChunks * chunk_length});
    const auto chunks =
        static_cast<int>(std::clamp<std::int64_t>(stretch / chunk_length, 2, fast_sum::kMaxChunks));
    helper.MapChunks(state.last_term + 1, state.last_term + stretch, CountSum(state.sum).binade,
                     chunks, maps);
    // Unexpected: a chunk that leaves the binade again on this thread
    // alone, which finds where the sum leaves it.
    const std::int64_t left_at =
        fast_sum::ApplyMaps({maps, static_cast<std::size_t>(chunks)}, stretch / chunks,
                            state.last_term + stretch, state);
    if (left_at != 0 && !engine.Advance(state, left_at)) return false;
  }
  return true;
}

}  // namespace

SumProgress SumOfPowersFast(std::int32_t m, std::int32_t n) {
  return SumOfPowersFast(m, n, FastSumSettings{});
}

SumProgress SumOfPowersFast(std::int32_t m, std::int32_t n, const FastSumSettings& settings) {
  // Nothing to add, or an exponent the term-by-term rule alone defines.
  if (n <= 0 || m < 1) return {0.0, 1};
  // The integers themselves: in closed form, whatever the kernel.
  if (m == 1) {
    SumState state;
    fast_sum::AddIntegers(state, n);
    return {state.sum, std::int64_t{n} + 1};
  }
  const SumEngine engine(ChooseKernel(settings.kernel), m, settings.lane_length);
  SumState state;
  bool finished = false;
  if (ThreadCount(settings.threads) >= 2 && n >= 4 * settings.min_parallel) {
    MappingHelper helper(engine);
    finished = helper.Running() ? SumOnTwoThreads(engine, helper, n, settings, state)
                                : engine.Advance(state, n);
  } else {
    finished = engine.Advance(state, n);
  }
  if (finished) return {state.sum, std::int64_t{n} + 1};
  return {state.sum, state.last_term + 1};
}

}  // namespace powersum
