// The exact 64-bit-significand core: conversions, the single roundings of
// products, quotients, integers and stores, and the two-step rule of the
// power sum. Cases sit at or next to the midpoints where a wrong tie rule,
// a lost sticky bit or a single rounding would show.
#include "arithmetic/extended.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdint>
#include <optional>
#include <ostream>

namespace powersum {

// Readable failure output.
void PrintTo(const Extended& value, std::ostream* out) {
  *out << std::hex << "{0x" << value.significand << ", " << std::dec << value.exponent << "}";
}

namespace {

constexpr std::uint64_t kLead = std::uint64_t{1} << 63;
constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

// A stored double, or nullopt for an overflow, for tables.
std::optional<double> Outcome(StoredDouble stored) {
  if (stored.overflow) return std::nullopt;
  return stored.value;
}

// Doubles compared by their bits, so that a sign or a subnormal shows.
std::optional<std::uint64_t> Bits(std::optional<double> value) {
  if (!value) return std::nullopt;
  return std::bit_cast<std::uint64_t>(*value);
}

constexpr std::optional<double> kOverflow = std::nullopt;

// The exact value of an integer, for operands that read best as integers.
Extended FromInteger(std::uint64_t value) {
  if (value == 0) return {};
  const int shift = std::countl_zero(value);
  return {value << shift, 63 - shift};
}

TEST(ToExtendedTest, GivesTheExactValueOfEveryKindOfDouble) {
  struct Case {
    double value;
    Extended expected;
  } cases[] = {
      {0.0, {0, 0}},
      {-0.0, {0, 0}},
      {1.0, {kLead, 0}},
      {-3.0, {0xC000000000000000, 1}},  // the sign is ignored
      {0x1.fffffffffffffp1023, {0xFFFFFFFFFFFFF800, 1023}},
      {0x1p-1022, {kLead, -1022}},
      {0x0.fffffffffffffp-1022, {0xFFFFFFFFFFFFF000, -1023}},
      {0x1p-1074, {kLead, -1074}},
      {0x0.0000000000003p-1022, {0xC000000000000000, -1073}},
  };
  for (const Case& c : cases) EXPECT_EQ(ToExtended(c.value), c.expected) << c.value;
}

TEST(MultiplyExtendedTest, RoundsTheExactProductOnceTiesToEven) {
  const Extended two_32_plus_1 = FromInteger(0x100000001);
  struct Case {
    Extended a, b, expected;
  } cases[] = {
      // (2^32 + 1)^2 = 2^64 + 2^33 + 1: a tie, the kept bits are even.
      {two_32_plus_1, two_32_plus_1, {0x8000000100000000, 64}},
      // (2^32 + 1)(2^32 + 3) = 2^64 + 2^34 + 3: a tie, the kept bits are odd.
      {two_32_plus_1, FromInteger(0x100000003), {0x8000000200000002, 64}},
      // (2^33 + 1)(2^33 + 3) = 2^66 + 2^35 + 3: three dropped bits 011.
      {FromInteger(0x200000001), FromInteger(0x200000003), {0x8000000100000000, 66}},
      // (2^33 + 1)(2^33 + 5) = 2^66 + 6 * 2^33 + 5: dropped bits 101.
      {FromInteger(0x200000001), FromInteger(0x200000005), {0x8000000180000001, 66}},
      // A product just below 2^127 whose upper 64 bits are all ones rounds up
      // into the next power of two.
      {{0xC000000000000003, 0}, {0xAAAAAAAAAAAAAAA8, 0}, {kLead, 1}},
      // Exact products keep their exponents far outside the double range.
      {{kLead, 20000}, {0xC000000000000000, 20000}, {0xC000000000000000, 40000}},
      {{kLead, -20000}, {kLead, -20000}, {kLead, -40000}},
      {{0, 0}, {kAllOnes, 5}, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MultiplyExtended(c.a, c.b), c.expected);
    EXPECT_EQ(MultiplyExtended(c.b, c.a), c.expected);
  }
}

// A quotient of two 64-bit significands can never fall exactly on a
// midpoint, so the cases that matter are the nearest misses: a remainder of
// half the divisor less or more one half.
TEST(DivideExtendedTest, LetsTheRemainderDecideTheRounding) {
  struct Case {
    Extended a, b, expected;
  } cases[] = {
      {FromInteger(1), FromInteger(3), {0xAAAAAAAAAAAAAAAB, -2}},
      {FromInteger(2), FromInteger(3), {0xAAAAAAAAAAAAAAAB, -1}},
      {FromInteger(10), FromInteger(7), {0xB6DB6DB6DB6DB6DB, 0}},
      {FromInteger(1), FromInteger(10), {0xCCCCCCCCCCCCCCCD, -4}},
      {FromInteger(6), FromInteger(3), {kLead, 1}},
      {FromInteger(0), FromInteger(3), {0, 0}},
      {{kAllOnes, 0}, {kLead, 0}, {kAllOnes, 0}},
      // Twice the remainder one below the divisor: rounded down.
      {{0x9A08AD8F2FBA9363, 0}, {0xFFFFFFFFFFFFFFC5, 0}, {0x9A08AD8F2FBA9386, -1}},
      {{0xF000000000000002, 0}, {0xC000000000000001, 0}, {0xA000000000000000, 0}},
      {{0xC000000000000002, 5}, {0x8000000000000001, 9}, {0xC000000000000000, -4}},
      {{0xEC51E9E698B80F9F, 0}, {0xB504F333F9DE6485, 0}, {0xA71A7C296D94FA26, 0}},
      // Twice the remainder one above the divisor: rounded up.
      {{0xA6F3343DFE2621B3, 0}, {0x9E3779B97F4A7C15, 0}, {0x8710BE0F33644662, 0}},
      {{0xC000000000000001, 0}, {0x8000000000000001, 0}, {0xC000000000000000, 0}},
      {{0x995E77DAAA718EF8, -7}, {0xB504F333F9DE6485, 3}, {0xD8E583D6926B05DA, -11}},
  };
  for (const Case& c : cases) EXPECT_EQ(DivideExtended(c.a, c.b), c.expected);
}

TEST(RoundToIntegerTest, RoundsHalvesToEven) {
  struct Case {
    Extended value;
    std::uint64_t expected;
  } cases[] = {
      {{0, 0}, 0},
      {{kLead, -100}, 0},
      {{kLead, -2}, 0},                       // 0.25
      {{kAllOnes, -2}, 0},                    // just below 0.5
      {{kLead, -1}, 0},                       // 0.5
      {{kLead + 1, -1}, 1},                   // just above 0.5
      {{0xC000000000000000, -1}, 1},          // 0.75
      {{kAllOnes, -1}, 1},                    // just below 1
      {{0xC000000000000000, 0}, 2},           // 1.5
      {{0xA000000000000000, 1}, 2},           // 2.5
      {{0xE000000000000000, 1}, 4},           // 3.5
      {{kLead + 1, 62}, 0x4000000000000000},  // 2^62 + 0.5
      {{kLead + 3, 62}, 0x4000000000000002},  // 2^62 + 1.5
      {{kAllOnes, 62}, kLead},                // 2^63 - 0.5
      {{kAllOnes, 63}, kAllOnes},             // already an integer
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundToInteger(c.value), c.expected)
        << std::hex << c.value.significand << " " << std::dec << c.value.exponent;
  }
}

TEST(StoreDoubleTest, RoundsToFiftyThreeBitsTiesToEven) {
  struct Case {
    Extended value;
    std::optional<double> expected;
  } cases[] = {
      {{0, 0}, 0.0},
      {{kLead, 0}, 1.0},
      // The 11 dropped bits: 0x3FF below, 0x400 a tie, 0x401 above the midpoint.
      {{0x80000000000003FF, 0}, 1.0},
      {{0x8000000000000400, 0}, 1.0},
      {{0x8000000000000401, 0}, 0x1.0000000000001p0},
      {{0x8000000000000C00, 0}, 0x1.0000000000002p0},  // a tie above an odd last bit
      {{0x8000000000000BFF, 0}, 0x1.0000000000001p0},
      {{0xFFFFFFFFFFFFFC00, 0}, 2.0},  // a tie carrying into the exponent
      {{0xFFFFFFFFFFFFFBFF, 0}, 0x1.fffffffffffffp0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bits(Outcome(StoreDouble(c.value))), Bits(c.expected))
        << std::hex << c.value.significand << " " << std::dec << c.value.exponent;
  }
}

TEST(StoreDoubleTest, OverflowsOnlyWhenTheRoundedMagnitudeExceedsTheLargestDouble) {
  struct Case {
    Extended value;
    std::optional<double> expected;
  } cases[] = {
      {{0xFFFFFFFFFFFFF800, 1023}, DBL_MAX},    // exactly the largest double
      {{0xFFFFFFFFFFFFFBFF, 1023}, DBL_MAX},    // just below (2^53 - 1/2) * 2^971
      {{0xFFFFFFFFFFFFFC00, 1023}, kOverflow},  // the tie rounds up to 2^1024
      {{0xFFFFFFFFFFFFFC01, 1023}, kOverflow},
      {{kLead, 1023}, 0x1p1023},
      {{kLead, 1024}, kOverflow},
      {{kLead, 100000}, kOverflow},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bits(Outcome(StoreDouble(c.value))), Bits(c.expected))
        << std::hex << c.value.significand << " " << std::dec << c.value.exponent;
  }
}

TEST(StoreDoubleTest, RoundsSubnormalsAtTheirFixedPlace) {
  struct Case {
    Extended value;
    double expected;
  } cases[] = {
      {{kLead, -1022}, 0x1p-1022},
      {{0x8000000000000400, -1022}, 0x1p-1022},  // a tie at the normal place
      {{0x8000000000000800, -1023}, 0x1p-1023},  // a tie one place higher
      {{0x8000000000001800, -1023}, 0x0.8000000000002p-1022},
      {{0xFFFFFFFFFFFFF000, -1023}, 0x0.fffffffffffffp-1022},
      {{0xFFFFFFFFFFFFF800, -1023}, 0x1p-1022},  // a tie rounding up to normal
      {{kAllOnes, -1023}, 0x1p-1022},
      {{kLead, -1074}, 0x1p-1074},
      {{0xC000000000000000, -1074}, 0x1p-1073},  // 1.5 units: to even
      {{0xA000000000000000, -1073}, 0x1p-1073},  // 2.5 units: to even
      {{kLead, -1075}, 0.0},                     // half the smallest: to even
      {{kLead + 1, -1075}, 0x1p-1074},
      {{kAllOnes, -1076}, 0.0},
      {{kLead, -5000}, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bits(Outcome(StoreDouble(c.value))), Bits(c.expected))
        << std::hex << c.value.significand << " " << std::dec << c.value.exponent;
  }
}

// The rounding rule rounds twice; the cases below give a different double
// (or overflow decision) than a single rounding would.
TEST(MultiplyDoublesTest, RoundsToSixtyFourBitsThenStores) {
  struct Case {
    double a, b;
    std::optional<double> expected;
  } cases[] = {
      // 257^4 squared: 19031147999601100801 becomes the 64-bit tie
      // 19031147999601100800, stored to the even neighbour.
      {4362470401.0, 4362470401.0, 19031147999601098752.0},
      {3.0, 5.0, 15.0},
      {0.0, DBL_MAX, 0.0},
      {0x1p511, 0x1p512, 0x1p1023},
      {0x1p512, 0x1p512, kOverflow},
      {DBL_MAX, 1.0, DBL_MAX},
      {DBL_MAX, 0x1.0000000000001p0, kOverflow},
      {0x1p-537, 0x1p-537, 0x1p-1074},
      {0x1p-1074, 0.5, 0.0},
      {0x1p-1074, 0.75, 0x1p-1074},
      {0x1p-1074, 1.5, 0x1p-1073},
      {0x1p-1074, 0x1p-1074, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bits(Outcome(MultiplyDoubles(c.a, c.b))), Bits(c.expected)) << c.a << " * " << c.b;
    EXPECT_EQ(Bits(Outcome(MultiplyDoubles(c.b, c.a))), Bits(c.expected)) << c.b << " * " << c.a;
  }
}

TEST(AddDoublesTest, RoundsToSixtyFourBitsThenStores) {
  struct Case {
    double a, b;
    std::optional<double> expected;
  } cases[] = {
      {1.0, 2.0, 3.0},
      {0.0, 0.0, 0.0},
      {0.0, 0x1p-1074, 0x1p-1074},
      {0x1p-1074, 0x1p-1074, 0x1p-1073},
      {0x0.fffffffffffffp-1022, 0x1p-1074, 0x1p-1022},
      // The small operand's low bits vanish in the 64-bit step, and the
      // store then meets an exact tie (a single rounding would round up).
      {0x1p63, 0x1.00000000004p10, 0x1p63},
      {1.0, 0x1.0000000000001p-53, 1.0},
      {1.0, 0x1.001p-53, 1.0},
      {0x1.0000000000001p0, 0x1p-53, 0x1.0000000000002p0},
      // Huge exponent gaps: the small operand is no more than a sticky bit.
      {1.0, 0x1p-1074, 1.0},
      {0x1p1023, 0x1p-1074, 0x1p1023},
      {0x1.fffffffffffffp0, 0x1p-1074, 0x1.fffffffffffffp0},
      // 2^64 - 1/2 is a 64-bit tie that rounds up into the next binade.
      {0x1.fffffffffffffp63, 2047.5, 0x1p64},
      // At the top of the range, where DBL_MAX + 2^970 is the tie that
      // rounds to even, up to 2^1024, and overflows. The 64-bit step works
      // in units of 2^960.
      {DBL_MAX, 0x1p969, DBL_MAX},
      {DBL_MAX, 0x1.ff8p969, DBL_MAX},              // 2^970 - 2^960: one unit below
      {DBL_MAX, 0x1.ffbffffffffffp969, DBL_MAX},    // just below half a unit below
      {DBL_MAX, 0x1.ffcp969, kOverflow},            // half a unit below: a 64-bit tie, to even
      {DBL_MAX, 0x1.fffffffffffffp969, kOverflow},  // lifted onto the tie by the 64-bit step
      {DBL_MAX, 0x1p970, kOverflow},                // the tie itself
      {DBL_MAX, DBL_MAX, kOverflow},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bits(Outcome(AddDoubles(c.a, c.b))), Bits(c.expected)) << c.a << " + " << c.b;
    EXPECT_EQ(Bits(Outcome(AddDoubles(c.b, c.a))), Bits(c.expected)) << c.b << " + " << c.a;
  }
}

}  // namespace
}  // namespace powersum
