// The power sum for m = 1, whose terms are the integers themselves, in
// closed form: a few hundred steps per binade at most instead of one per
// term, with the same bits as the term-by-term rule.
#pragma once

#include <cstdint>

#include "fast_sum/sum_engine.h"

namespace powersum::fast_sum {

// Adds the integers after state.last_term up to `until` (below 2^31), under
// the two-step rule. state.sum must be a whole number, as every sum of
// integers under the rule is. Never overflows: such sums stay below 2^61.
void AddIntegers(SumState& state, std::int32_t until);

}  // namespace powersum::fast_sum
