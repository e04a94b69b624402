#include "dialogue/power_sum.h"

#include <cstdint>

#include "arithmetic/binary_power.h"
#include "arithmetic/extended.h"
#include "errors/errors.h"
#include "fast_sum/power_sum_fast.h"

namespace powersum {
namespace {

// The arithmetic step whose store overflowed. It only tells the raising
// calls apart, so that no two steps share one call (and one address).
enum class Step { kMultiply, kSquare, kAdd };

// Raises EOverflow with the error address of the step that failed: the
// code address right behind the call, inside that step. Kept out of every
// inter-procedural optimisation (no inlining, cloning or merging), so that
// the address is the calling step's.
#if defined(__clang__)
// Clang has no noipa; noinline and optnone keep the call where it is.
#define POWERSUM_KEEP_APART [[gnu::noinline]] [[clang::optnone]]
#else
#define POWERSUM_KEEP_APART [[gnu::noipa]]
#endif
POWERSUM_KEEP_APART [[noreturn]] void RaiseOverflow(Step step) {
  static_cast<void>(step);
  EOverflow error = MakeOverflowError();
  error.SetErrorAddress(__builtin_return_address(0));
  throw error;
}

// The stored value, or EOverflow raised from the step itself (inlined into
// each step, so every step raises from its own place).
[[gnu::always_inline]] inline double Stored(StoredDouble stored, Step step) {
  if (stored.overflow) [[unlikely]]
    RaiseOverflow(step);
  return stored.value;
}

}  // namespace

double PowerOf(double base, std::int32_t exponent) {
  return BinaryPower(
      1.0, base, exponent,
      [](double result, double power) {
        return Stored(MultiplyDoubles(result, power), Step::kMultiply);
      },
      [](double power) { return Stored(MultiplyDoubles(power, power), Step::kSquare); });
}

double SumOfPowers(std::int32_t m, std::int32_t n) {
  // The fast sum gives the same double, but stops short of an overflow: the
  // last steps are then taken here, term by term, so that the step that
  // overflows raises EOverflow itself.
  const SumProgress progress = SumOfPowersFast(m, n);
  double sum = progress.sum;
  for (std::int64_t k = progress.next_term; k <= n; ++k) {
    const double term = PowerOf(static_cast<double>(k), m);
    sum = Stored(AddDoubles(term, sum), Step::kAdd);
  }
  return sum;
}

}  // namespace powersum
