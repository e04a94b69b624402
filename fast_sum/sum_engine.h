// The power sum on one thread, exactly as the term-by-term rule gives it,
// but with the additions inside a binade taken as parity maps (ulp_count.h)
// of lanes that a kernel computes side by side.
#pragma once

#include <cstdint>

#include "fast_sum/sum_kernel.h"
#include "fast_sum/ulp_count.h"

namespace powersum::fast_sum {

// The sum of the terms 1 … last_term.
struct SumState {
  std::int64_t last_term = 0;
  double sum = 0.0;
};

class SumEngine {
 public:
  // `lane_length` 1 … kMaxLaneLength: the longest run of terms one lane
  // takes (shorter ones only make tests cross more lane ends).
  // `room_scale` multiplies TermsWithinBinade: above 1 it overestimates the
  // room, so that tests reach the paths that recover from a binade left
  // where none was expected.
  SumEngine(const SumKernel& kernel, std::int32_t exponent, std::int32_t lane_length,
            double room_scale = 1.0);

  // The parity map of the terms first … last, counted in `binade`.
  ParityMap MapTerms(std::int64_t first, std::int64_t last, int binade) const;

  // Adds the terms after state.last_term up to `until`. False when an
  // overflow lies ahead: `state` is then an exact state at most
  // kCheckpointSpacing terms before the step that overflows, for the
  // term-by-term rule to take over and raise it.
  bool Advance(SumState& state, std::int64_t until) const;

  // A number of terms that the sum can take with good margin before it
  // reaches the next binade, from the real powers; 0 when it is near (or
  // empty). Only an estimate: it decides how work is cut, never a result.
  std::int64_t TermsWithinBinade(const SumState& state) const;

  static constexpr std::int64_t kCheckpointSpacing = 1024;

 private:
  // Adds the terms after state.last_term up to `until` one at a time; with
  // `stop_at_exact_step` it returns after the first step that leaves the
  // binade. Overflow as in Advance.
  bool Walk(SumState& state, std::int64_t until, bool stop_at_exact_step) const;

  const SumKernel& kernel_;
  std::int32_t exponent_;
  std::int32_t lane_length_;
  double room_scale_;
};

}  // namespace powersum::fast_sum
