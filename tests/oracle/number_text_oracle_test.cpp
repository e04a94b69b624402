// FormatReal against the same steps carried out by the x87 unit itself in
// long double, on doubles from the whole range.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/oracle_cases.h"
#include "text/number_text.h"
#include "text/powers_of_ten.h"

namespace powersum {
namespace {

using testing::Describe;
using testing::Disagreements;
using testing::ScaledCount;
using testing::ToLongDouble;
using testing::X87Divide;
using testing::X87Multiply;
using testing::X87RoundToInteger;

// 10^n for every n the three table factors can reach: 10^(n mod 32),
// 10^(32 * m) and 10^(512 * j), held as long double.
struct LongDoubleTable {
  std::array<long double, 32> units;
  std::array<long double, 16> thirty_two_steps;   // [0] unused
  std::array<long double, 10> five_twelve_steps;  // [0] unused
};

LongDoubleTable MakeLongDoubleTable() {
  LongDoubleTable table{};
  for (const PowerOfTen& row : kPowersOfTen) {
    const long double value = ToLongDouble(row.value);
    const int n = row.decimal_exponent;
    if (n < 32) {
      table.units[n] = value;
    } else if (n < 512) {
      table.thirty_two_steps[n / 32] = value;
    } else {
      table.five_twelve_steps[n / 512] = value;
    }
  }
  return table;
}

const LongDoubleTable kTable = MakeLongDoubleTable();

// The digits of t and the exponent E, by the x87 unit.
struct Reference {
  std::uint64_t t;
  int e;
};

Reference ReferenceApproximation(double value) {
  long double s = value;
  int e = 0;
  if (s >= 10) {
    for (;;) {
      const int b = std::ilogb(s);
      const int k = static_cast<int>(std::floor(b * 19728.0 / 65536.0));
      if (k == 0) break;
      e += k;
      const int p = std::abs(k);
      const auto by = [&](long double factor) {
        s = k > 0 ? X87Divide(s, factor) : X87Multiply(s, factor);
      };
      by(kTable.units[p % 32]);
      if ((p / 32) % 16 != 0) by(kTable.thirty_two_steps[(p / 32) % 16]);
      if (p >= 512) by(kTable.five_twelve_steps[p / 512]);
    }
  }
  const long double t = X87RoundToInteger(X87Multiply(s, kTable.units[17]));
  return {static_cast<std::uint64_t>(t), e};
}

// Adds one to a string of decimal digits, growing it on a carry out.
std::string Increment(std::string digits) {
  int i = static_cast<int>(digits.size()) - 1;
  while (i >= 0 && digits[i] == '9') digits[i--] = '0';
  if (i < 0) return "1" + digits;
  ++digits[i];
  return digits;
}

// The text from V = t × 10^(e - 17), worked on V's decimal digits as a
// string.
std::string ReferenceText(double value) {
  const Reference r = ReferenceApproximation(value);
  std::string digits = std::to_string(r.t);
  if (r.e > 35) {
    const int exponent = r.e + static_cast<int>(digits.size()) - 18;
    std::string leading = digits.substr(0, 2);
    int x = exponent;
    if (digits[2] >= '5') leading = Increment(leading);
    if (leading.size() == 3) {
      leading = "10";
      ++x;
    }
    char exponent_text[16];
    std::snprintf(exponent_text, sizeof exponent_text, "%04d", x);
    return std::string(" ") + leading[0] + "." + leading[1] + "E+" + exponent_text;
  }
  if (r.e >= 17) {
    return r.t == 0 ? "0" : digits + std::string(r.e - 17, '0');
  }
  const std::size_t fraction_places = 17 - r.e;
  if (digits.size() <= fraction_places) {
    digits = std::string(fraction_places + 1 - digits.size(), '0') + digits;
  }
  std::string whole = digits.substr(0, digits.size() - fraction_places);
  if (digits[whole.size()] >= '5') whole = Increment(whole);
  const std::size_t first = whole.find_first_not_of('0');
  return first == std::string::npos ? "0" : whole.substr(first);
}

std::string Text(double value) {
  const RealText text = FormatReal(value);
  return std::string(text.bytes, text.size);
}

double FromBits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Compares every value, and shows the first few that differ.
void ExpectSameTexts(const std::vector<double>& values) {
  Disagreements disagreements("FormatReal");
  for (const double value : values) {
    const std::string expected = ReferenceText(value);
    const std::string actual = Text(value);
    disagreements.Check(actual == expected, [&] {
      return Describe(value) + ": FormatReal gives \"" + actual + "\", the x87 unit \"" + expected +
             "\"";
    });
  }
}

class NumberTextOracleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(testing::X87PrecisionControl(), 3u); }
  std::mt19937_64 random_{0x5eed'0f'7e47};
};

// A reference that agrees with the worked examples, so that agreement with
// it means something.
TEST_F(NumberTextOracleTest, ReferenceGivesTheWorkedExamples) {
  EXPECT_EQ(ReferenceText(0.0), "0");
  EXPECT_EQ(ReferenceText(18446744073709551616.0), "18446744073709551600");
  EXPECT_EQ(ReferenceText(12345678901234567168.0), "12345678901234567170");
  EXPECT_EQ(ReferenceText(1e36), "1000000000000000042000000000000000000");
  EXPECT_EQ(ReferenceText(std::ldexp(1.0, 120)), " 1.3E+0036");
  EXPECT_EQ(ReferenceText(9.96e40), " 1.0E+0041");
  EXPECT_EQ(ReferenceText(DBL_MAX), " 1.8E+0308");
}

TEST_F(NumberTextOracleTest, RandomBitPatternsOverTheWholeRange) {
  const std::uint64_t largest_finite = 0x7FEF'FFFF'FFFF'FFFF;
  std::uniform_int_distribution<std::uint64_t> bits(0, largest_finite);
  std::vector<double> values;
  for (std::uint64_t i = ScaledCount(80'000); i > 0; --i) values.push_back(FromBits(bits(random_)));
  ExpectSameTexts(values);
}

// Whole numbers of every length, and values spread evenly over the binary
// exponents of the fixed form, which random bit patterns seldom reach.
TEST_F(NumberTextOracleTest, WholeNumbersAndTheFixedFormRange) {
  std::vector<double> values;
  const std::uint64_t per_length = ScaledCount(4'000);
  for (int digits = 1; digits <= 17; ++digits) {
    const std::uint64_t limit = static_cast<std::uint64_t>(std::pow(10.0, digits));
    std::uniform_int_distribution<std::uint64_t> whole(limit / 10, limit - 1);
    for (std::uint64_t i = 0; i < per_length; ++i)
      values.push_back(static_cast<double>(whole(random_)));
  }
  std::uniform_int_distribution<int> exponent(56, 121);
  std::uniform_real_distribution<double> significand(1.0, 2.0);
  for (std::uint64_t i = ScaledCount(40'000); i > 0; --i) {
    values.push_back(std::ldexp(significand(random_), exponent(random_)));
  }
  ExpectSameTexts(values);
}

// Values below 16 with fractions: no scaling, and a half rounds up.
TEST_F(NumberTextOracleTest, SmallValuesWithFractions) {
  std::uniform_real_distribution<double> small(0.0, 16.0);
  std::vector<double> values;
  for (std::uint64_t i = ScaledCount(20'000); i > 0; --i) values.push_back(small(random_));
  for (int whole = 0; whole < 16; ++whole) {
    const double half = whole + 0.5;
    values.insert(values.end(), {half, std::nextafter(half, 0.0), std::nextafter(half, 16.0)});
  }
  ExpectSameTexts(values);
}

// Every power of ten a double comes near, and its neighbours, where the
// scaling changes its number of steps and the text its length or exponent.
TEST_F(NumberTextOracleTest, NearPowersOfTenAndTwoToThe120) {
  std::vector<double> values;
  std::uniform_int_distribution<int> ulps(-1000, 1000);
  const auto around = [&](double centre, int reach, std::uint64_t random_count) {
    std::uint64_t bits;
    std::memcpy(&bits, &centre, sizeof bits);
    for (int offset = -reach; offset <= reach; ++offset) values.push_back(FromBits(bits + offset));
    for (std::uint64_t i = 0; i < random_count; ++i)
      values.push_back(FromBits(bits + ulps(random_)));
  };
  const std::uint64_t per_centre = ScaledCount(100);
  for (int n = 1; n <= 308; ++n) {
    around(std::stod("1e" + std::to_string(n)), 8, per_centre);
  }
  around(std::ldexp(1.0, 120), 64, ScaledCount(2'000));
  ExpectSameTexts(values);
}

// Values whose two-digit rounding in the exponent form is close to a half,
// and where 9.95 carries into the next exponent.
TEST_F(NumberTextOracleTest, ExponentFormNearHalves) {
  std::vector<double> values;
  std::uniform_int_distribution<int> leading(10, 99);
  std::uniform_int_distribution<int> exponent(36, 307);
  std::uniform_int_distribution<int> ulps(-64, 64);
  for (std::uint64_t i = ScaledCount(20'000); i > 0; --i) {
    const double centre =
        std::stod(std::to_string(leading(random_)) + "5e" + std::to_string(exponent(random_) - 2));
    std::uint64_t bits;
    std::memcpy(&bits, &centre, sizeof bits);
    values.push_back(FromBits(bits + ulps(random_)));
  }
  ExpectSameTexts(values);
}

}  // namespace
}  // namespace powersum
