// The portable 128-bit integer against the compiler's own unsigned __int128,
// on the compilers that have one: edge values and a long pseudo-random run.
#include "arithmetic/uint128.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace powersum {
namespace {

#if defined(__SIZEOF_INT128__)

using Builtin = unsigned __int128;

// The narrowing cast keeps the value modulo 2^64, so it yields the low half without a mask.
UInt128 Portable(Builtin value) {
  return UInt128::FromHalves(static_cast<std::uint64_t>(value >> 64),
                             static_cast<std::uint64_t>(value));
}

::testing::AssertionResult Same(const char* expression, const char*, UInt128 actual,
                                Builtin expected) {
  // The verdict rests on UInt128's own ==, while a failure prints both halves in hexadecimal, high
  // before low.
  if (actual == Portable(expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << expression << " gives " << std::hex << actual.High() << ':' << actual.Low() << ", not "
         << static_cast<std::uint64_t>(expected >> 64) << ':'
         << static_cast<std::uint64_t>(expected);
}

// Values at every carry and borrow boundary of the two halves and their
// 32-bit quarters.
std::vector<Builtin> EdgeValues() {
  const Builtin one = 1;
  std::vector<Builtin> values = {0, 1, 2, 3};
  // Bit 64, for example, gives 2^64, then 2^64 - 1 with only the low half full, then 2^64 + 1 with
  // a one in each half.
  for (int bit : {31, 32, 63, 64, 95, 96, 126, 127}) {
    values.push_back(one << bit);
    values.push_back((one << bit) - 1);
    values.push_back((one << bit) + 1);
  }
  values.push_back(~Builtin{0});
  values.push_back(~Builtin{0} - 1);
  values.push_back((Builtin{0xFFFFFFFFFFFFFFFF} << 64) | 0x8000000000000000);
  return values;
}

// Deterministic pseudo-random values of every width.
std::vector<Builtin> RandomValues(int count) {
  // The state must not start at zero: shifts and exclusive ors would keep it there, and each value
  // would be 0.
  std::uint64_t state = 0x9E3779B97F4A7C15;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::vector<Builtin> values;
  for (int i = 0; i < count; ++i) {
    const Builtin value = (Builtin{next()} << 64) | next();
    // The remainder keeps the shift within 0 to 127, as shifting the built-in type by 128 is
    // undefined. A shift of 64 or more leaves the high half empty.
    values.push_back(value >> (next() % 128));
  }
  return values;
}

// Sums, differences and products wrap modulo 2^128 in the built-in type, and the portable one must
// wrap alike: 0 - 1 gives all ones.
void CheckPair(Builtin a, Builtin b) {
  const UInt128 x = Portable(a);
  const UInt128 y = Portable(b);
  EXPECT_PRED_FORMAT2(Same, x + y, a + b);
  EXPECT_PRED_FORMAT2(Same, x - y, a - b);
  EXPECT_PRED_FORMAT2(Same, x * y, a * b);
  EXPECT_PRED_FORMAT2(Same, x & y, a & b);
  EXPECT_EQ(x == y, a == b);
  EXPECT_EQ(x < y, a < b);
  EXPECT_EQ(x > y, a > b);
  // Division by zero is undefined for the built-in type. Zero does come here, as an edge value and
  // as a random value below 2^64 shifted right by 64.
  if (b != 0) {
    EXPECT_PRED_FORMAT2(Same, x / y, a / b);
    EXPECT_PRED_FORMAT2(Same, x % y, a % b);
  }
}

TEST(UInt128, MatchesTheBuiltInTypeOnEdgeValues) {
  const std::vector<Builtin> values = EdgeValues();
  for (Builtin a : values) {
    // Each pair is met in both orders and each value with itself, so differences that borrow and
    // equal operands are covered.
    for (Builtin b : values) CheckPair(a, b);
    const UInt128 x = Portable(a);
    EXPECT_EQ(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(a));
    for (int shift = 0; shift < 128; ++shift) {
      EXPECT_PRED_FORMAT2(Same, x << shift, a << shift);
      EXPECT_PRED_FORMAT2(Same, x >> shift, a >> shift);
    }
  }
}

TEST(UInt128, MatchesTheBuiltInTypeOnRandomValues) {
  const std::vector<Builtin> values = RandomValues(4000);
  // Neighbours make the pairs, so 4000 values give 3999 of them.
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    CheckPair(values[i], values[i + 1]);
    // The core divides a 128-bit value by a 64-bit one.
    CheckPair(values[i], values[i + 1] >> 64);
  }
}

#else

TEST(UInt128, NeedsTheBuiltInTypeToCompareWith) {
  GTEST_SKIP() << "this compiler has no unsigned __int128";
}

#endif

}  // namespace
}  // namespace powersum
