// The loop of a differential test against the oracle (oracle.h): cases
// drawn from one seeded random sequence, as many as the scale asks for,
// each compared with the x87 unit's result, the first few disagreements
// shown in full and all of them counted.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include "arithmetic/extended.h"
#include "tests/support/oracle.h"

namespace powersum::testing {

// Failures shown in full before the rest are only counted.
inline constexpr int kReportedDisagreements = 10;

// The disagreements with the oracle over a run of cases: the first few
// reported in full, then only counted, and their number checked when the
// run ends.
class Disagreements {
 public:
  explicit Disagreements(std::string what) : what_(std::move(what)) {}
  Disagreements(const Disagreements&) = delete;
  Disagreements& operator=(const Disagreements&) = delete;
  ~Disagreements() {
    EXPECT_EQ(count_, 0u) << count_ << " disagreements in " << what_ << " over " << checked_
                          << " cases";
  }

  // One case; `describe` gives its text, asked for only when it disagrees.
  template <typename Describe>
  void Check(bool agree, const Describe& describe) {
    ++checked_;
    if (agree) return;
    if (++count_ <= kReportedDisagreements) ADD_FAILURE() << what_ << ": " << describe();
  }

  // One operation on two operands, `sign` between them, with the program's
  // result and the x87 unit's.
  template <typename Operand, typename Result>
  void CheckOperation(const Operand& a, const char* sign, const Operand& b, const Result& ours,
                      const Result& x87) {
    Check(SameResult(ours, x87), [&] {
      return Describe(a) + " " + sign + " " + Describe(b) + ": " + Describe(ours) + ", x87 " +
             Describe(x87);
    });
  }

 private:
  static bool SameResult(StoredDouble a, StoredDouble b) { return Same(a, b); }
  static bool SameResult(Extended a, Extended b) { return a == b; }

  std::string what_;
  std::uint64_t count_ = 0;
  std::uint64_t checked_ = 0;
};

// One differential run: ScaledCount(per_unit) cases, case i drawn by
// run_case(random, i, disagreements) from one sequence seeded with `seed`.
template <typename Case>
void RunOracleCases(const std::string& what, std::uint64_t seed, std::uint64_t per_unit,
                    const Case& run_case) {
  std::mt19937_64 random(seed);
  Disagreements disagreements(what);
  const std::uint64_t count = ScaledCount(per_unit);
  for (std::uint64_t i = 0; i < count; ++i) run_case(random, i, disagreements);
}

}  // namespace powersum::testing
