// The power sum term by term: PowerOf(k, m) for k = 1 … n, added in
// increasing k under the two-step rule. The definition that every faster
// way must match bit for bit, overflow step included.
#pragma once

#include <cstdint>
#include <optional>

#include "arithmetic/extended.h"
#include "dialogue/power_sum.h"
#include "errors/errors.h"

namespace powersum::testing {

// PowerOf(k, m), or nullopt where a step overflows.
inline std::optional<double> SequentialPower(double k, std::int32_t m) {
  try {
    return PowerOf(k, m);
  } catch (const EOverflow&) {
    return std::nullopt;
  }
}

// The sum, or nullopt where a step overflows. n of 0 or below gives +0.
inline std::optional<double> SequentialSum(std::int32_t m, std::int32_t n) {
  double sum = +0.0;
  // A 64-bit counter, so that n = 2147483647 ends instead of wrapping.
  for (std::int64_t k = 1; k <= n; ++k) {
    const std::optional<double> term = SequentialPower(static_cast<double>(k), m);
    if (!term) return std::nullopt;
    const StoredDouble added = AddDoubles(*term, sum);
    if (added.overflow) return std::nullopt;
    sum = added.value;
  }
  return sum;
}

}  // namespace powersum::testing
