// Powers and power sums against the same loops run on the x87 unit, where
// every product and sum is a long double stored into a double.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "dialogue/power_sum.h"
#include "errors/errors.h"
#include "tests/support/oracle_cases.h"
#include "tests/support/sequential_sum.h"

namespace powersum::testing {
namespace {

using Random = std::mt19937_64;

// The outcome of a power or a sum: its double, or nullopt for an overflow.
using Outcome = std::optional<double>;

Outcome X87PowerOf(double base, std::int32_t exponent) {
  double result = 1.0;
  double power = base;
  for (;;) {
    if (exponent % 2 != 0) {
      const StoredDouble product = X87MultiplyDoubles(result, power);
      if (product.overflow) return std::nullopt;
      result = product.value;
    }
    exponent /= 2;
    if (exponent == 0) return result;
    const StoredDouble square = X87MultiplyDoubles(power, power);
    if (square.overflow) return std::nullopt;
    power = square.value;
  }
}

Outcome X87SumOfPowers(std::int32_t m, std::int32_t n) {
  double sum = 0.0;
  for (std::int64_t k = 1; k <= n; ++k) {
    const Outcome term = X87PowerOf(static_cast<double>(k), m);
    if (!term) return std::nullopt;
    const StoredDouble added = X87AddDoubles(*term, sum);
    if (added.overflow) return std::nullopt;
    sum = added.value;
  }
  return sum;
}

template <typename Run>
Outcome Catching(Run run) {
  try {
    return run();
  } catch (const EOverflow&) {
    return std::nullopt;
  }
}

bool Same(Outcome a, Outcome b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b);
}

std::string Describe(Outcome outcome) {
  return outcome ? powersum::testing::Describe(*outcome) : std::string("overflow");
}

std::int64_t Between(Random& random, std::int64_t low, std::int64_t high) {
  return std::uniform_int_distribution<std::int64_t>(low, high)(random);
}

// (m, n) pairs per unit of the scale.
constexpr std::uint64_t kSumsPerUnit = 1000;
constexpr std::uint64_t kPowersPerUnit = 20'000;

TEST(PowerSumOracleTest, TheX87UnitRoundsToSixtyFourBits) {
  ASSERT_EQ(X87PrecisionControl(), 3u) << "the oracle needs the 64-bit precision control";
}

// The sum step by step (the rule in this file's own code) and the program's
// sum, each against the x87 unit's.
void CheckSums(Disagreements& disagreements, std::int32_t m, std::int32_t n) {
  const Outcome x87 = X87SumOfPowers(m, n);
  const Outcome sequential = testing::SequentialSum(m, n);
  const Outcome sum = Catching([&] { return SumOfPowers(m, n); });
  const auto text = [&](const char* whose, Outcome outcome) {
    return "m=" + std::to_string(m) + " n=" + std::to_string(n) + ": " + whose + " " +
           Describe(outcome) + ", x87 " + Describe(x87);
  };
  disagreements.Check(Same(sequential, x87), [&] { return text("step by step", sequential); });
  disagreements.Check(Same(sum, x87), [&] { return text("SumOfPowers", sum); });
}

TEST(PowerSumOracleTest, SmallExponentsAndLimits) {
  RunOracleCases("sums of small powers", 0x736D616C6C73756D, kSumsPerUnit,
                 [](Random& random, std::uint64_t, Disagreements& disagreements) {
                   CheckSums(disagreements, static_cast<std::int32_t>(Between(random, 1, 64)),
                             static_cast<std::int32_t>(Between(random, -3, 300)));
                 });
}

TEST(PowerSumOracleTest, LargeExponentsUpToOverflow) {
  RunOracleCases("sums of large powers", 0x6C61726765737573, kSumsPerUnit,
                 [](Random& random, std::uint64_t, Disagreements& disagreements) {
                   CheckSums(disagreements, static_cast<std::int32_t>(Between(random, 60, 1100)),
                             static_cast<std::int32_t>(Between(random, 1, 40)));
                 });
}

TEST(PowerSumOracleTest, SumsThatOverflowAfterTheirTerms) {
  Disagreements disagreements("sums that overflow after their terms");
  // Near m = 100, n = 1180 the sum leaves the double range before its terms.
  for (std::int32_t n : {1178, 1179, 1180, 1181}) CheckSums(disagreements, 100, n);
  CheckSums(disagreements, 2, 100000);
}

// PowerOf against the x87 unit's.
void CheckPower(Disagreements& disagreements, double base, std::int32_t exponent) {
  const Outcome x87 = X87PowerOf(base, exponent);
  const Outcome ours = Catching([&] { return PowerOf(base, exponent); });
  disagreements.Check(Same(ours, x87), [&] {
    return powersum::testing::Describe(base) + "^" + std::to_string(exponent) + ": " +
           Describe(ours) + ", x87 " + Describe(x87);
  });
}

TEST(PowerSumOracleTest, PowersOfBasesNearOneWithLongExponents) {
  // Bases just above 1 survive all 31 squarings of a long exponent, so every
  // step's two roundings add up.
  RunOracleCases(
      "powers of bases near 1", 0x6E6561726F6E6521, kPowersPerUnit,
      [](Random& random, std::uint64_t, Disagreements& disagreements) {
        const int shift = static_cast<int>(Between(random, 20, 52));
        const double base = 1.0 + std::ldexp(static_cast<double>(random() >> 11), -53 - shift);
        CheckPower(disagreements, base, static_cast<std::int32_t>(Between(random, 1, 2147483647)));
      });
}

TEST(PowerSumOracleTest, PowersOfIntegerBases) {
  RunOracleCases("powers of integers", 0x696E746261736573, kPowersPerUnit,
                 [](Random& random, std::uint64_t, Disagreements& disagreements) {
                   const auto base = static_cast<double>(Between(random, 1, 2147483647));
                   CheckPower(disagreements, base,
                              static_cast<std::int32_t>(Between(random, 1, 80)));
                 });
}

}  // namespace
}  // namespace powersum::testing
