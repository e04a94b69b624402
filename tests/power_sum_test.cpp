// The power sum under the two-step rounding rule: known sums whose digits
// a single rounding, an exact sum or a reordered sum would change, and the
// overflow raised by the step that leaves the double range.
#include "dialogue/power_sum.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>

#include "errors/errors.h"

namespace powersum {
namespace {

struct SumCase {
  std::int32_t m;
  std::int32_t n;
  double expected;
};

class SumOfPowersTest : public ::testing::TestWithParam<SumCase> {};

TEST_P(SumOfPowersTest, GivesTheDoubleOfTheRoundingRule) {
  const SumCase& c = GetParam();
  // Compared by bits, so that +0 and -0 differ.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(SumOfPowersSequential(c.m, c.n)),
            std::bit_cast<std::uint64_t>(c.expected))
      << SumOfPowersSequential(c.m, c.n);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(SumOfPowers(c.m, c.n)),
            std::bit_cast<std::uint64_t>(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    KnownSums, SumOfPowersTest,
    ::testing::Values(SumCase{2, 10, 385.0}, SumCase{1, 100, 5050.0}, SumCase{3, 100, 25502500.0},
                      SumCase{1, 1, 1.0}, SumCase{2147483647, 1, 1.0},  // every square of 1 is 1
                      SumCase{3, 0, 0.0}, SumCase{2, -4, 0.0}, SumCase{2, -2147483647 - 1, 0.0},
                      SumCase{600, 2, 0x1p600},    // 2^600 + 1 rounds to 2^600
                      SumCase{1023, 2, 0x1p1023},  // as large as a power of 2 gets
                      // Exact: 91409924241424243424241924242500.
                      SumCase{10, 1000, 91409924241424278011410556911616.0},
                      // A single rounding gives 30000387330228417869119488.
                      SumCase{10, 257, 30000387330228413574152192.0},
                      // A single rounding gives 2604322919270829017228378112.
                      SumCase{5, 50000, 2604322919270829566984192000.0},
                      // Exact: 333333833333500000; the sum is not exact past 2^53.
                      SumCase{2, 1000000, 333333833333127552.0}));

TEST(PowerOfTest, RoundsEveryStepTwice) {
  // The exact power 19031147999601100801 rounds to the 64-bit tie
  // 19031147999601100800, stored to the even double below it; a single
  // rounding gives 19031147999601102848.
  EXPECT_EQ(PowerOf(257, 8), 19031147999601098752.0);
  EXPECT_EQ(PowerOf(3, 1), 3.0);
  EXPECT_EQ(PowerOf(2, 1023), 0x1p1023);
  EXPECT_EQ(PowerOf(1, 2147483647), 1.0);
  EXPECT_EQ(PowerOf(10, 22), 1e22);  // exact in a double
}

// The error address of the overflow raised by `run`, or nullopt when none.
template <typename Run>
std::optional<const void*> OverflowAddress(Run run) {
  try {
    run();
  } catch (const EOverflow& error) {
    EXPECT_EQ(error.ClassName(), "EOverflow");
    return error.ErrorAddress();
  }
  return std::nullopt;
}

TEST(PowerSumOverflowTest, RaisesEOverflowWhenAStoreLeavesTheDoubleRange) {
  struct Case {
    std::int32_t m, n;
  } cases[] = {
      {1024, 2},        // 2^1024, the square the exponent's top bit needs
      {2147483647, 2},  // 2^(2^10) long before the last bit
      {1023, 3},        // 2^1023 fits, 3^1023 does not
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(OverflowAddress([&] { SumOfPowersSequential(c.m, c.n); }).has_value())
        << c.m << " " << c.n;
    EXPECT_TRUE(OverflowAddress([&] { SumOfPowers(c.m, c.n); }).has_value()) << c.m << " " << c.n;
  }
}

// Each step raises from its own place: the square and the multiplication of
// the power, and the addition of the sum. Their addresses tell them apart,
// and the same step always gives the same address.
TEST(PowerSumOverflowTest, GivesEachStepItsOwnErrorAddress) {
  // 2^1024 is the tenth square.
  const auto square = OverflowAddress([] { PowerOf(2, 1024); });
  const auto square_again = OverflowAddress([] { PowerOf(2, 2047); });
  // (2^400)^2 fits, (2^400)^3 does not.
  const auto multiply = OverflowAddress([] { PowerOf(0x1p400, 3); });
  // Every term up to 1180^100 fits; their sum does not.
  const auto add = OverflowAddress([] { SumOfPowersSequential(100, 1180); });
  ASSERT_TRUE(square && square_again && multiply && add);
  EXPECT_NE(*square, nullptr);
  EXPECT_NE(*multiply, nullptr);
  EXPECT_NE(*add, nullptr);
  EXPECT_EQ(*square, *square_again);
  EXPECT_NE(*square, *multiply);
  EXPECT_NE(*square, *add);
  EXPECT_NE(*multiply, *add);
}

TEST(PowerSumOverflowTest, OverflowInTheSumNotInATerm) {
  EXPECT_NO_THROW(PowerOf(1180, 100));
  EXPECT_NO_THROW(SumOfPowersSequential(100, 1179));
  EXPECT_THROW(SumOfPowersSequential(100, 1180), EOverflow);
}

}  // namespace
}  // namespace powersum
