// The power sum on one thread, exactly as the term-by-term rule gives it,
// but with the additions inside a binade taken as parity maps (ulp_count.h)
// of lanes that a kernel computes side by side.
#pragma once

#include <cstdint>
#include <span>

#include "fast_sum/sum_kernel.h"
#include "fast_sum/ulp_count.h"

namespace powersum::fast_sum {

// The sum of the terms 1 … last_term.
struct SumState {
  std::int64_t last_term = 0;
  double sum = 0.0;
};

// Applies to `state` the parity maps of consecutive runs of the terms after
// state.last_term, each counted in the binade of state.sum and `length`
// terms long but the last, which ends at `last`; in order, while the sum
// stays in its binade. Returns 0 when every run stayed in it: state then
// ends at `last`. Otherwise returns the last term of the first run that
// leaves the binade (or overflows), with `state` the exact sum before that
// run, for the caller to add it by the rule; the runs after it were counted
// in the old binade and are left out.
std::int64_t ApplyMaps(std::span<const ParityMap> maps, std::int64_t length, std::int64_t last,
                       SumState& state);

class SumEngine {
 public:
  // `lane_length` 1 … kMaxLaneLength: the longest run of terms one lane
  // takes (shorter ones only make tests cross more lane ends).
  SumEngine(const SumKernel& kernel, std::int32_t exponent, std::int32_t lane_length);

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
};

}  // namespace powersum::fast_sum
