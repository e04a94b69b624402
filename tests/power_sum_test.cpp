// The power sum under the two-step rounding rule: known sums whose digits
// a single rounding, an exact sum or a reordered sum would change, and the
// overflow raised by the step that leaves the double range.
#include "dialogue/power_sum.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tests/support/known_sums.h"
#include "tests/support/sequential_sum.h"

namespace powersum {
namespace {

class SumOfPowersTest : public ::testing::TestWithParam<testing::KnownSum> {};

TEST_P(SumOfPowersTest, GivesTheDoubleOfTheRoundingRule) {
  const testing::KnownSum& c = GetParam();
  const std::optional<double> sequential = testing::SequentialSum(c.m, c.n);
  ASSERT_EQ(sequential.has_value(), c.sum.has_value()) << c.m << " " << c.n;
  if (!c.sum) {
    EXPECT_THROW(SumOfPowers(c.m, c.n), EOverflow) << c.m << " " << c.n;
    return;
  }
  // Compared by bits, so that +0 and -0 differ.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*sequential), std::bit_cast<std::uint64_t>(*c.sum))
      << *sequential;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(SumOfPowers(c.m, c.n)),
            std::bit_cast<std::uint64_t>(*c.sum));
}

INSTANTIATE_TEST_SUITE_P(KnownSums, SumOfPowersTest, ::testing::ValuesIn(testing::kKnownSums));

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
  const auto add = OverflowAddress([] { SumOfPowers(100, 1180); });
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
  EXPECT_NO_THROW(SumOfPowers(100, 1179));
  EXPECT_THROW(SumOfPowers(100, 1180), EOverflow);
}

}  // namespace
}  // namespace powersum
