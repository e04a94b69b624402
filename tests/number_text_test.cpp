/*
 * Checks the decimal text FormatReal gives for doubles of 0 or more, and the table of powers of
 * ten behind TenToThe and its two companions. The table is recomputed with integer arithmetic
 * alone, so floating-point rounding cannot enter the expected entries. The texts are then compared
 * with written-out examples, with the rule that picks digits or the exponent form at 2^120, and
 * with std::to_chars for whole numbers below 10^17. Those last checks share one helper, which
 * requires whole values under that bound, so callers choose or filter their values first.
 */
#include "text/number_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "arithmetic/extended.h"
#include "text/powers_of_ten.h"

namespace powersum {
namespace {

std::string Text(double value) {
  const RealText text = FormatReal(value);
  return std::string(text.bytes, text.size);
}

// --- The table of powers of ten, derived from exact integers ---------------

// A non-negative integer of any size, little-endian in 32-bit limbs: just
// enough to hold 10^n exactly and read off its leading 64 bits.
class BigInteger {
 public:
  explicit BigInteger(std::uint32_t value) : limbs_{value} {}

  // Schoolbook multiplication, lowest limb first. The 64-bit product cannot overflow: (2^32 - 1)^2
  // + (2^32 - 1) is below 2^64. A limb is appended only for a carry other than 0, so with a start
  // and factors above 0 the top limb is never 0, which BitLength needs because __builtin_clz(0) is
  // undefined.
  void MultiplyBy(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      const std::uint64_t product = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
  }

  // For 10^10 the limbs above the lowest hold just 2, so the length is 32 + (32 - 30) = 34, and
  // 2^33 <= 10^10 < 2^34.
  int BitLength() const {
    const std::uint32_t top = limbs_.back();
    return static_cast<int>(32 * (limbs_.size() - 1)) + (32 - __builtin_clz(top));
  }

  bool Bit(int index) const {
    // RoundedTo64Bits asks for places below bit 0 when the number is shorter than 64 bits; reading
    // them as 0 pads the significand on the right. There is no check at the upper end, so the
    // index must lie within the limbs.
    if (index < 0) return false;
    return (limbs_[index / 32] >> (index % 32)) & 1;
  }

  bool AnyBitBelow(int index) const {
    for (int bit = 0; bit < index; ++bit) {
      if (Bit(bit)) return true;
    }
    return false;
  }

  // The value rounded to a 64-bit significand, ties to even.
  Extended RoundedTo64Bits() const {
    const int length = BitLength();
    // Negative for numbers under 64 bits: 10 has length 4, so this is -60, and the loop yields
    // 1010 followed by 60 zeros with exponent 3.
    const int lowest_kept = length - 64;
    std::uint64_t significand = 0;
    for (int bit = length - 1; bit >= lowest_kept; --bit) {
      significand = (significand << 1) | (Bit(bit) ? 1 : 0);
    }
    Extended result{significand, length - 1};
    // Rounds up when the first dropped bit is set and either a lower bit is set too (above half)
    // or the kept significand is odd (a tie going to even).
    if (lowest_kept > 0 && Bit(lowest_kept - 1) &&
        (AnyBitBelow(lowest_kept - 1) || (significand & 1))) {
      ++result.significand;
      // Adding one to a significand of all ones wraps to 0. The value is then 2^length, so the
      // leading bit is set again and the exponent is one higher than before.
      if (result.significand == 0) result = {std::uint64_t{1} << 63, length};
    }
    return result;
  }

 private:
  std::vector<std::uint32_t> limbs_;
};

// The exponent of each table row, in row order: 0 to 31, then 32 to 480 in steps of 32, then 512
// to 4608 in steps of 512, 56 in all. They must ascend, because the test below only ever
// multiplies its power upwards.
std::vector<int> TableExponents() {
  std::vector<int> exponents;
  for (int n = 0; n < 32; ++n) exponents.push_back(n);
  for (int m = 1; m <= 15; ++m) exponents.push_back(32 * m);
  for (int j = 1; j <= 9; ++j) exponents.push_back(512 * j);
  return exponents;
}

TEST(PowersOfTenTest, EveryEntryIsTheNearestValueToTheExactPower) {
  const std::vector<int> exponents = TableExponents();
  // Fatal, since the loop indexes kPowersOfTen by these rows and must not run past its end.
  ASSERT_EQ(exponents.size(), kPowersOfTen.size());

  BigInteger power(1);
  int n = 0;
  for (std::size_t row = 0; row < exponents.size(); ++row) {
    for (; n < exponents[row]; ++n) power.MultiplyBy(10);
    SCOPED_TRACE("10^" + std::to_string(n));
    EXPECT_EQ(kPowersOfTen[row].decimal_exponent, n);
    const Extended expected = power.RoundedTo64Bits();
    EXPECT_EQ(kPowersOfTen[row].value.significand, expected.significand);
    EXPECT_EQ(kPowersOfTen[row].value.exponent, expected.exponent);
  }
}

// The two larger lookups take a multiplier, not an exponent: 32 * m sits in row 31 + m and 512 * j
// in row 46 + j, so 15 leads to row 46 and 10^480.
TEST(PowersOfTenTest, LookupsReachTheirRows) {
  EXPECT_EQ(TenToThe(0), kPowersOfTen[0].value);
  EXPECT_EQ(TenToThe(31), kPowersOfTen[31].value);
  EXPECT_EQ(TenToThe32Times(1), kPowersOfTen[32].value);
  EXPECT_EQ(TenToThe32Times(15), kPowersOfTen[46].value);
  EXPECT_EQ(TenToThe512Times(1), kPowersOfTen[47].value);
  EXPECT_EQ(TenToThe512Times(9), kPowersOfTen[55].value);
  EXPECT_EQ(kPowersOfTen[46].decimal_exponent, 480);
  EXPECT_EQ(kPowersOfTen[55].decimal_exponent, 4608);
}

// --- Worked examples and edges ----------------------------------------------

struct Example {
  const char* name;
  double value;
  std::string_view text;
};

// Has to stay above kExamples, whose initializer reads it.
const double kTwoTo120 = std::ldexp(1.0, 120);

// The texts pin the digits FormatReal produces, not the exact value: 2^100 is
// 1267650600228229401496703205376, but its text ends in zeros after 12676506002282294. In the
// exponent form 9.96e40 rounds to 10.0e40 and so becomes 1.0E+0041.
const Example kExamples[] = {
    {"zero", 0.0, "0"},
    {"one", 1.0, "1"},
    {"sum 1..100", 5050.0, "5050"},
    {"sum of cubes 1..1000", 250500250000.0, "250500250000"},
    {"2^53", 9007199254740992.0, "9007199254740992"},
    {"2^53 + 2", 9007199254740994.0, "9007199254740994"},
    {"a 53-bit rounding would end in 4", 6260968412640963.0, "6260968412640963"},
    {"18 digits from 10^17 on", 123456789012345680.0, "123456789012345680"},
    {"2^64", 18446744073709551616.0, "18446744073709551600"},
    {"nearest to 12345678901234567890", 12345678901234567168.0, "12345678901234567170"},
    {"10^20", 1e20, "100000000000000000000"},
    {"nearest to 123456789012345678901234567890", 123456789012345678901234567890.0,
     "123456789012345677900000000000"},
    {"nearest to 10^30", 1e30, "1000000000000000020000000000000"},
    {"nearest to 10^36", 1e36, "1000000000000000042000000000000000000"},
    {"largest below 2^120", 1329227995784915725329854470603931648.0,
     "1329227995784915725000000000000000000"},
    {"2^100", std::ldexp(1.0, 100), "1267650600228229400000000000000"},
    {"2^120", kTwoTo120, " 1.3E+0036"},
    {"nearest to 1.26e38", 1.26e38, " 1.3E+0038"},
    {"nearest to 1.26e40", 1.26e40, " 1.3E+0040"},
    {"carry raises the exponent", 9.96e40, " 1.0E+0041"},
    {"no carry", 9.94e40, " 9.9E+0040"},
    {"2^130", std::ldexp(1.0, 130), " 1.4E+0039"},
    {"3^100", 515377520732011331036461129765621272702107522001.0, " 5.2E+0047"},
    {"2^200", std::ldexp(1.0, 200), " 1.6E+0060"},
    {"nearest to 10^300", 1e300, " 1.0E+0300"},
    {"largest double", DBL_MAX, " 1.8E+0308"},
};

class WorkedExampleTest : public ::testing::TestWithParam<Example> {};

TEST_P(WorkedExampleTest, GivesItsText) { EXPECT_EQ(Text(GetParam().value), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Examples, WorkedExampleTest, ::testing::ValuesIn(kExamples),
                         [](const ::testing::TestParamInfo<Example>& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs distinct names. Dropping the other characters could make two
                           // names alike, so the index goes in front: "2^64" becomes "8_264".
                           std::string name;
                           for (const char c : std::string_view(info.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return std::to_string(info.index) + "_" + name;
                         });

TEST(FormatRealTest, FixedFormReachesThirtySevenDigitsAndExponentFormIsTenBytes) {
  // The double just below 2^120 is the last one in the fixed form.
  EXPECT_EQ(Text(std::nextafter(kTwoTo120, 0.0)), "1329227995784915725000000000000000000");
  EXPECT_EQ(FormatReal(std::nextafter(kTwoTo120, 0.0)).size, kMaxRealText);
  EXPECT_EQ(FormatReal(kTwoTo120).size, 10u);
  EXPECT_EQ(FormatReal(DBL_MAX).size, 10u);
}

// The form follows the value alone: digits below 2^120, the exponent form
// from 2^120 on, at the edges of every binary exponent.
TEST(FormatRealTest, ExponentFormExactlyFrom2To120) {
  for (int b = 0; b <= 1023; ++b) {
    const double power = std::ldexp(1.0, b);
    // At b = 120 the lower neighbour must still be digits while the other two take the exponent
    // form. Stopping at b = 1023 keeps even the upper neighbour finite.
    for (const double value : {std::nextafter(power, 0.0), power, std::nextafter(power, DBL_MAX)}) {
      const RealText text = FormatReal(value);
      const std::string_view bytes(text.bytes, text.size);
      if (value >= kTwoTo120) {
        EXPECT_EQ(bytes.size(), 10u) << bytes;
        EXPECT_EQ(bytes.substr(0, 1), " ") << bytes;
      } else {
        EXPECT_GE(bytes.size(), 1u);
        EXPECT_LE(bytes.size(), kMaxRealText);
        EXPECT_EQ(bytes.find_first_not_of("0123456789"), std::string_view::npos) << bytes;
      }
    }
  }
}

// Values below 10 are not scaled; anything after the point is rounded
// half up. The power sum never has such a value, but any double of 0 or
// more must give a text.
TEST(FormatRealTest, FractionsRoundHalfUp) {
  // 0.49999999999999994 is the largest double below one half; adding 0.5 to it in double precision
  // would give 1, so it catches rounding done that way. 2.5 tells half up from half to even, and
  // 9.5 gains a digit.
  const struct {
    double value;
    std::string_view text;
  } cases[] = {
      {0.5, "1"},    {0.49999999999999994, "0"},
      {1.5, "2"},    {2.5, "3"},
      {9.5, "10"},   {5e-324, "0"},
      {1e-300, "0"}, {15.5, "16"},
      {9.999, "10"}, {12.25, "12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.value), c.text) << c.value;
  }
}

TEST(FormatRealTest, NegativeZeroIsZero) { EXPECT_EQ(Text(-0.0), "0"); }

// --- Whole numbers below 10^17 print their own digits -----------------------

std::string IntegerDigits(std::uint64_t value) {
  // Twenty characters hold the longest 64-bit value. std::to_chars writes no terminator, so the
  // end comes from result.ptr.
  char digits[20];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, result.ptr);
}

// A failed ASSERT leaves only this helper, and the caller's loop goes on with its next value.
void ExpectOwnDigits(double value) {
  ASSERT_EQ(value, std::floor(value));
  ASSERT_LT(value, 1e17);
  EXPECT_EQ(Text(value), IntegerDigits(static_cast<std::uint64_t>(value)))
      << "value " << static_cast<std::uint64_t>(value);
}

TEST(FormatRealTest, WholeNumbersBelowTenToTheSeventeenAtTheEdges) {
  for (int n = 0; n <= 2000; ++n) ExpectOwnDigits(n);
  std::uint64_t power = 10;
  for (int n = 1; n <= 16; ++n, power *= 10) {
    for (std::int64_t offset = -3; offset <= 3; ++offset) {
      // A negative offset converts to unsigned and wraps, which still gives power - 3 and so on.
      // Around 10^16 odd numbers have no double of their own, so the cast rounds them to a
      // neighbouring whole one.
      ExpectOwnDigits(static_cast<double>(power + offset));
    }
  }
  // Powers of two and their whole neighbours, which from 2^53 on are the
  // neighbouring doubles.
  for (int b = 1; b <= 56; ++b) {
    const std::uint64_t two_to_b = std::uint64_t{1} << b;
    const double power = static_cast<double>(two_to_b);
    ExpectOwnDigits(power);
    // 2^53 - 1 is still a double but 2^53 + 1 is not, hence <= here and < on the next line. The
    // loop ends at 56 because 2^57 is already above 10^17.
    ExpectOwnDigits(b <= 53 ? static_cast<double>(two_to_b - 1) : std::nextafter(power, 0.0));
    ExpectOwnDigits(b < 53 ? static_cast<double>(two_to_b + 1) : std::nextafter(power, 1e17));
  }
  // The largest double below 10^17, and 10^17 itself.
  EXPECT_EQ(Text(std::nextafter(1e17, 0.0)), "99999999999999984");
  EXPECT_EQ(Text(1e17), "100000000000000000");
}

TEST(FormatRealTest, RandomWholeNumbersBelowTenToTheSeventeen) {
  // A fixed seed repeats the same engine output on every run, so a failure can be reproduced with
  // the same standard library.
  std::mt19937_64 random(20240617);
  for (int digits = 1; digits <= 17; ++digits) {
    const std::uint64_t limit = static_cast<std::uint64_t>(std::pow(10.0, digits));
    // Draws from the numbers of exactly this many digits, such as 100 to 999 for 3. One draw over
    // the whole range would give 17 digits about nine times in ten.
    std::uniform_int_distribution<std::uint64_t> whole(limit / 10, limit - 1);
    for (int i = 0; i < 20000; ++i) {
      const double value = static_cast<double>(whole(random));
      // The conversion can round a 17-digit number up to 10^17, as it does 99999999999999999, and
      // ExpectOwnDigits does not accept that value.
      if (value < 1e17) ExpectOwnDigits(value);
    }
  }
}

}  // namespace
}  // namespace powersum
