// Below 2^53 every sum of integers is exact, so from s after the term k the
// sum after the term j is s + (k+1) + … + j for as long as that stays at
// most 2^53.
//
// In a binade E of 53 or more the sum is a count C of units u = 2^p,
// p = E - 52 (ulp_count.h). A term j = a*u + r, 0 <= r < u, is below 2^31
// and the sum below 2^62, so the first rounding keeps s + j whole, and the
// second moves C by a, plus 1 for r above u/2, plus 1 at r = u/2 (a tie)
// when C + a is odd, to make the count even. Over one whole period, the
// terms a*u … a*u + u - 1, that is a*u + u/2 - 1 plus the tie's 1 or 0:
// - u of 4 or more: the tie comes after u/2 steps of a, which keep C's
//   parity, so it rounds up exactly when C and a differ in parity at the
//   period's start; u/2 - 1 is odd, so the period ends with C of the
//   parity of a + 1 either way.
// - u = 2: the one step of a before the tie leaves C + a of C's parity, so
//   it rounds up exactly when C is odd at the start; the period ends with C
//   even either way.
// So a period that starts with C of the right parity (that of a; even for
// u = 2) rounds no tie up, and hands the next period the right parity:
// from there on, q periods move C by exactly the sum of a*u + u/2 - 1 over
// them. At most one period by the rule is needed to reach such a start,
// and up to a period's worth of terms more at a binade's end and at the
// sum's end.
#include "fast_sum/integer_sum.h"

#include <cstdint>

#include "arithmetic/double_bits.h"
#include "arithmetic/extended.h"
#include "fast_sum/ulp_count.h"

namespace powersum::fast_sum {
namespace {

// 1 + 2 + … + j, for j below 2^32.
std::uint64_t Triangle(std::int64_t j) {
  const auto whole = static_cast<std::uint64_t>(j);
  return whole * (whole + 1) / 2;
}

// The largest j of low … high with fits(j), where fits(low) holds and fits
// holds up to some j and no further.
template <class Fits>
std::int64_t LargestFitting(std::int64_t low, std::int64_t high, const Fits& fits) {
  while (low < high) {
    const std::int64_t middle = low + (high - low + 1) / 2;
    if (fits(middle)) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return low;
}

// Below 2^53: as many terms as keep the sum exact. False when not even the
// next one does.
bool AddExactly(SumState& state, std::int32_t until) {
  const std::int64_t k = state.last_term;
  const auto sum = static_cast<std::uint64_t>(state.sum);
  const auto fits = [&](std::int64_t j) {
    return sum + (Triangle(j) - Triangle(k)) <= kDoubleSignificandEnd;
  };
  if (!fits(k + 1)) return false;
  const std::int64_t j = LargestFitting(k + 1, until, fits);
  state = {j, static_cast<double>(sum + (Triangle(j) - Triangle(k)))};
  return true;
}

// In a binade of 2^53 or more: as many whole periods as stay in it, when
// the next term starts a period with the count's parity right. False when
// it does not, or not one period fits.
bool AddPeriods(SumState& state, std::int32_t until) {
  const CountedSum counted = CountSum(state.sum);
  const int places = counted.binade - kDoubleFractionBits;
  // Never true: the integers below 2^31 sum to less than 2^61, so places
  // stays at 8 or less; it keeps the shift below defined.
  if (places > 31) return false;
  const std::int64_t unit = std::int64_t{1} << places;
  const std::int64_t next = state.last_term + 1;
  if (next % unit != 0) return false;
  const std::int64_t period = next / unit;
  const std::uint64_t right_parity = unit == 2 ? 0 : static_cast<std::uint64_t>(period) & 1;
  if ((counted.count & 1) != right_parity) return false;
  // q periods from a: q * (a*u + u/2 - 1) + u * q * (q-1) / 2. With terms
  // below 2^31 and u of 2 or more: below 2^62 + 2^60.
  const auto moved = [&](std::int64_t q) {
    const auto periods = static_cast<std::uint64_t>(q);
    const auto first_move = static_cast<std::uint64_t>(period * unit + unit / 2 - 1);
    return periods * first_move + static_cast<std::uint64_t>(unit) * (periods * (periods - 1) / 2);
  };
  const auto fits = [&](std::int64_t q) { return counted.count + moved(q) < kBinadeEndCount; };
  const std::int64_t most = (until - state.last_term) / unit;
  if (most < 1 || !fits(1)) return false;
  const std::int64_t q = LargestFitting(1, most, fits);
  state = {state.last_term + q * unit, SumOfCount({counted.binade, counted.count + moved(q)})};
  return true;
}

}  // namespace

void AddIntegers(SumState& state, std::int32_t until) {
  while (state.last_term < until) {
    const bool added =
        state.sum < kDoubleExactIntegerEnd ? AddExactly(state, until) : AddPeriods(state, until);
    if (added) continue;
    // One term by the rule: to a period's start, or out of the binade.
    const std::int64_t k = state.last_term + 1;
    state = {k, AddDoubles(static_cast<double>(k), state.sum).value};
  }
}

}  // namespace powersum::fast_sum
