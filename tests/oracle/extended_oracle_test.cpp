// The software core against the x87 unit, operation by operation: random
// operands over the whole range (subnormals, overflowing products and huge
// exponent gaps included), and operands built so that the exact result
// falls on or next to a midpoint of the 64-bit format or of the double.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "arithmetic/extended.h"
#include "tests/support/oracle_cases.h"

namespace powersum::testing {
namespace {

using Random = std::mt19937_64;

// Random operands per unit of the scale: 100 units make ten million.
constexpr std::uint64_t kRandomPerUnit = 100'000;
// Built operands per unit of the scale.
constexpr std::uint64_t kBuiltPerUnit = 100'000;
std::uint64_t Below(Random& random, std::uint64_t bound) {
  return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random);
}
std::int64_t Between(Random& random, std::int64_t low, std::int64_t high) {
  return std::uniform_int_distribution<std::int64_t>(low, high)(random);
}

// Random bits that favour the patterns where roundings go wrong: runs of
// ones, runs of zeros, single bits, besides plain random bits.
std::uint64_t PatternBits(Random& random) {
  switch (Below(random, 8)) {
    case 0:
      return random() & random() & random();  // sparse
    case 1:
      return random() | random() | random();  // dense
    case 2:
      return ~std::uint64_t{0} << Below(random, 64);  // ones above a place
    case 3:
      return ~std::uint64_t{0} >> Below(random, 64);  // ones below a place
    case 4:
      return std::uint64_t{1} << Below(random, 64);
    case 5:
      return 0;
    default:
      return random();
  }
}

// A 64-bit significand with its leading bit set.
std::uint64_t RandomSignificand(Random& random) {
  return PatternBits(random) | (std::uint64_t{1} << 63);
}

// A finite double of 0 or more, from any binade (subnormals included).
double RandomDouble(Random& random) {
  const std::uint64_t biased = Below(random, 2047);  // 2047 is infinity and NaN
  const std::uint64_t fraction = PatternBits(random) & ((std::uint64_t{1} << 52) - 1);
  return std::bit_cast<double>((biased << 52) | fraction);
}

// A double of 0 or more with the leading-bit exponent near `exponent`,
// kept inside the finite range.
double DoubleNear(Random& random, std::int64_t exponent) {
  // A significand in [1, 2): the exponent field of 1.0 under random fraction bits.
  const double unit =
      std::bit_cast<double>((PatternBits(random) >> 12) | (std::uint64_t{0x3FF} << 52));
  const int clamped = static_cast<int>(std::clamp<std::int64_t>(exponent, -1074, 1023));
  return std::ldexp(unit, clamped);
}

// The exponent of the leading bit of a positive finite double.
int LeadingExponent(double value) { return std::ilogb(value); }

TEST(ExtendedOracleTest, TheX87UnitRoundsToSixtyFourBits) {
  ASSERT_EQ(X87PrecisionControl(), 3u) << "the oracle needs the 64-bit precision control";
}

TEST(ExtendedOracleTest, MultiplyDoublesOnRandomOperands) {
  RunOracleCases("MultiplyDoubles", 0x6D756C7469706C79, kRandomPerUnit,
                 [](Random& random, std::uint64_t i, Disagreements& disagreements) {
                   const double a = RandomDouble(random);
                   double b;
                   switch (a == 0 ? 0 : i % 3) {
                     case 0:  // anywhere
                       b = RandomDouble(random);
                       break;
                     case 1:  // a product near the top of the range
                       b = DoubleNear(random, Between(random, 1018, 1025) - LeadingExponent(a));
                       break;
                     default:  // a product near or below the smallest normal
                       b = DoubleNear(random, Between(random, -1130, -1018) - LeadingExponent(a));
                       break;
                   }
                   disagreements.CheckOperation(a, "*", b, MultiplyDoubles(a, b),
                                                X87MultiplyDoubles(a, b));
                 });
}

TEST(ExtendedOracleTest, AddDoublesOnRandomOperands) {
  RunOracleCases(
      "AddDoubles", 0x6164646974696F6E, kRandomPerUnit,
      [](Random& random, std::uint64_t i, Disagreements& disagreements) {
        double a = RandomDouble(random);
        double b;
        switch (i % 4) {
          case 0:  // anywhere, mostly with huge gaps
            b = RandomDouble(random);
            break;
          case 1:  // near the top of the range
            a = DoubleNear(random, Between(random, 1021, 1023));
            b = DoubleNear(random, Between(random, 940, 1023));
            break;
          default:  // gaps around the 53 and 64 bits of the two roundings
            b = a == 0 ? 0 : DoubleNear(random, LeadingExponent(a) - Between(random, 0, 130));
            break;
        }
        disagreements.CheckOperation(a, "+", b, AddDoubles(a, b), X87AddDoubles(a, b));
      });
}

// Extended operands whose products and quotients stay inside the 80-bit
// format's normal range.
Extended RandomExtended(Random& random) {
  if (Below(random, 64) == 0) return {};
  return {RandomSignificand(random), static_cast<std::int32_t>(Between(random, -8000, 8000))};
}

TEST(ExtendedOracleTest, MultiplyExtendedOnRandomOperands) {
  RunOracleCases("MultiplyExtended", 0x657874656E646564, kRandomPerUnit,
                 [](Random& random, std::uint64_t, Disagreements& disagreements) {
                   const Extended a = RandomExtended(random);
                   const Extended b = RandomExtended(random);
                   const Extended x87 =
                       FromLongDouble(X87Multiply(ToLongDouble(a), ToLongDouble(b)));
                   disagreements.CheckOperation(a, "*", b, MultiplyExtended(a, b), x87);
                 });
}

TEST(ExtendedOracleTest, DivideExtendedOnRandomOperands) {
  RunOracleCases("DivideExtended", 0x6469766964656E64, kRandomPerUnit,
                 [](Random& random, std::uint64_t, Disagreements& disagreements) {
                   const Extended a = RandomExtended(random);
                   Extended b = RandomExtended(random);
                   if (b.significand == 0) b = {RandomSignificand(random), 0};
                   const Extended x87 = FromLongDouble(X87Divide(ToLongDouble(a), ToLongDouble(b)));
                   disagreements.CheckOperation(a, "/", b, DivideExtended(a, b), x87);
                 });
}

// A quotient can never land on a midpoint, but it can miss one by the least
// possible remainder: a / b with twice the remainder b - 1 or b + 1 once the
// dividend is scaled to a 64-bit quotient. Such dividends are solved for:
// a * 2^shift = r (mod b), with 2^shift inverted modulo the odd divisor.
std::uint64_t MultiplyModulo(std::uint64_t x, std::uint64_t y, std::uint64_t modulus) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(x) * y) % modulus);
}

TEST(ExtendedOracleTest, DivideExtendedNextToMidpoints) {
  RunOracleCases(
      "DivideExtended next to midpoints", 0x6D6964706F696E74, kBuiltPerUnit,
      [](Random& random, std::uint64_t, Disagreements& disagreements) {
        const std::uint64_t divisor = RandomSignificand(random) | 1;
        const std::uint64_t remainder = divisor / 2 + (random() & 1);  // twice it is b -/+ 1
        const int shift = (random() & 1) ? 64 : 63;
        // The inverse of 2 modulo an odd b is (b + 1) / 2.
        std::uint64_t inverse = 1;
        for (int bit = 0; bit < shift; ++bit)
          inverse = MultiplyModulo(inverse, divisor / 2 + 1, divisor);
        std::uint64_t dividend = MultiplyModulo(remainder, inverse, divisor);
        // Shift 64 needs a dividend in [2^63, b), shift 63 one in [b, 2^64).
        if (shift == 63) {
          if (dividend > ~std::uint64_t{0} - divisor) return;
          dividend += divisor;
        } else if ((dividend >> 63) == 0) {
          return;
        }
        const Extended a{dividend, static_cast<std::int32_t>(Between(random, -100, 100))};
        const Extended b{divisor, static_cast<std::int32_t>(Between(random, -100, 100))};
        const Extended x87 = FromLongDouble(X87Divide(ToLongDouble(a), ToLongDouble(b)));
        disagreements.CheckOperation(a, "/", b, DivideExtended(a, b), x87);
      });
}

TEST(ExtendedOracleTest, RoundToIntegerOnRandomValues) {
  RunOracleCases("RoundToInteger", 0x726F756E64696E74, kRandomPerUnit,
                 [](Random& random, std::uint64_t i, Disagreements& disagreements) {
                   Extended value{RandomSignificand(random),
                                  static_cast<std::int32_t>(Between(random, -4, 63))};
                   if (i % 2 == 0 && value.exponent >= 0 && value.exponent < 63) {
                     // Put the fraction on, just below or just above one half.
                     const int fraction_bits = 63 - value.exponent;
                     const std::uint64_t half = std::uint64_t{1} << (fraction_bits - 1);
                     const std::uint64_t mask = (half << 1) - 1;
                     const std::uint64_t fraction =
                         half + (static_cast<std::int64_t>(Below(random, 3)) - 1);
                     value.significand = (value.significand & ~mask) | (fraction & mask);
                   }
                   const long double x87_value = X87RoundToInteger(ToLongDouble(value));
                   const auto x87 = static_cast<std::uint64_t>(x87_value);
                   disagreements.Check(RoundToInteger(value) == x87, [&] {
                     return Describe(value) + ": " + std::to_string(RoundToInteger(value)) +
                            ", x87 " + std::to_string(x87);
                   });
                 });
}

// The dropped bits of a store, built at the rounding place of the value's
// exponent: a tie, one below or above it, or random.
std::uint64_t WithStoreTail(Random& random, std::uint64_t significand, std::int32_t exponent) {
  const std::int64_t dropped = 11 + std::max<std::int64_t>(0, -1022 - std::int64_t{exponent});
  if (dropped >= 64) return significand;
  const std::uint64_t half = std::uint64_t{1} << (dropped - 1);
  const std::uint64_t mask = (half << 1) - 1;
  std::uint64_t tail;
  switch (Below(random, 4)) {
    case 0:
      tail = half;
      break;
    case 1:
      tail = half - 1;
      break;
    case 2:
      tail = half + 1;
      break;
    default:
      tail = random();
      break;
  }
  return ((significand & ~mask) | (tail & mask)) | (std::uint64_t{1} << 63);
}

TEST(ExtendedOracleTest, StoreDoubleOnRandomValues) {
  RunOracleCases(
      "StoreDouble", 0x73746F7265646F75, kRandomPerUnit,
      [](Random& random, std::uint64_t i, Disagreements& disagreements) {
        Extended value{RandomSignificand(random),
                       static_cast<std::int32_t>(i % 4 == 0 ? Between(random, 1015, 1030)
                                                            : Between(random, -1150, 1030))};
        if (i % 2 == 0)
          value.significand = WithStoreTail(random, value.significand, value.exponent);
        const StoredDouble x87 = X87StoreDouble(ToLongDouble(value));
        disagreements.Check(Same(StoreDouble(value), x87), [&] {
          return Describe(value) + ": " + Describe(StoreDouble(value)) + ", x87 " + Describe(x87);
        });
      });
}

TEST(ExtendedOracleTest, StoreDoubleAtEveryExponentWithEveryTail) {
  // Each round every exponent, each with every kind of tail.
  RunOracleCases("StoreDouble at every exponent", 0x7461696C73746F72, 2,
                 [](Random& random, std::uint64_t, Disagreements& disagreements) {
                   for (std::int32_t exponent = -1140; exponent <= 1030; ++exponent) {
                     for (int tail = 0; tail < 8; ++tail) {
                       const Extended value{
                           WithStoreTail(random, RandomSignificand(random), exponent), exponent};
                       const StoredDouble x87 = X87StoreDouble(ToLongDouble(value));
                       disagreements.Check(Same(StoreDouble(value), x87), [&] {
                         return Describe(value) + ": " + Describe(StoreDouble(value)) + ", x87 " +
                                Describe(x87);
                       });
                     }
                   }
                 });
}

// The bit length of a 128-bit value.
int BitLength(unsigned __int128 value) {
  int length = 0;
  while (value != 0) {
    value >>= 1;
    ++length;
  }
  return length;
}

// The inverse of an odd number modulo 2^64 (Newton's iteration: each step
// doubles the number of correct low bits).
std::uint64_t InverseModuloTwoTo64(std::uint64_t odd) {
  std::uint64_t inverse = odd;  // right in the low 3 bits
  for (int step = 0; step < 5; ++step) inverse *= 2 - odd * inverse;
  return inverse;
}

// A field of `bits` low bits as a rounding sees it: exactly half, one
// below or above half, zero, all ones, or random.
std::uint64_t ChooseTail(Random& random, int bits) {
  if (bits <= 0) return 0;
  const std::uint64_t mask = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  const std::uint64_t half = std::uint64_t{1} << (bits - 1);
  switch (Below(random, 6)) {
    case 0:
      return half;
    case 1:
      return half - 1;
    case 2:
      return (half + 1) & mask;
    case 3:
      return 0;
    case 4:
      return mask;
    default:
      return random() & mask;
  }
}

// Integer operands a (odd, up to 53 bits) and b (53 bits) whose product's
// bits below the double's 53 are chosen: the 11 that the store drops from
// the 64-bit significand and, below them, the bits that the 64-bit rounding
// drops. Then both are scaled by powers of two so that the product lies
// anywhere, near the top of the range in a quarter of the cases.
void BuildProductOperands(Random& random, double& a, double& b) {
  const int a_bits = static_cast<int>(Between(random, 2, 53));
  const std::uint64_t a_integer =
      ((PatternBits(random) | 1) & ((std::uint64_t{1} << (a_bits - 1)) - 1)) |
      (std::uint64_t{1} << (a_bits - 1)) | 1;
  std::uint64_t b_integer = (random() >> 11) | (std::uint64_t{1} << 52);
  const int length = BitLength(static_cast<unsigned __int128>(a_integer) * b_integer);
  const int below_double = length - 53;
  if (below_double > 0) {
    const int below_extended = below_double - 11;
    std::uint64_t tail;
    if (below_extended > 0) {
      tail = (ChooseTail(random, 11) << below_extended) | ChooseTail(random, below_extended);
    } else {
      tail = ChooseTail(random, below_double);
    }
    // Solve a * b = tail modulo 2^below_double for b's low bits (a is odd).
    const std::uint64_t mask = (std::uint64_t{1} << below_double) - 1;
    const std::uint64_t low = (tail * InverseModuloTwoTo64(a_integer)) & mask;
    b_integer = (b_integer & ~mask) | low | (std::uint64_t{1} << 52);
  }
  const int product_exponent = BitLength(static_cast<unsigned __int128>(a_integer) * b_integer) - 1;
  const int target = Below(random, 4) == 0 ? static_cast<int>(Between(random, 1021, 1024))
                                           : static_cast<int>(Between(random, -1100, 1000));
  // Split the scaling between the operands, each staying finite and exact.
  const int scale = target - product_exponent;
  const int a_scale = std::clamp(scale / 2, -1000, 1000 - a_bits);
  a = std::ldexp(static_cast<double>(a_integer), a_scale);
  b = std::ldexp(static_cast<double>(b_integer), scale - a_scale);
}

TEST(ExtendedOracleTest, MultiplyDoublesOnProductsWithChosenTails) {
  RunOracleCases("MultiplyDoubles on chosen tails", 0x7461696C70726F64, kBuiltPerUnit,
                 [](Random& random, std::uint64_t, Disagreements& disagreements) {
                   double a, b;
                   BuildProductOperands(random, a, b);
                   disagreements.CheckOperation(a, "*", b, MultiplyDoubles(a, b),
                                                X87MultiplyDoubles(a, b));
                 });
}

TEST(ExtendedOracleTest, MultiplyDoublesOnOddIntegersNearPowersOfTwo) {
  // Odd integers near 2^26.5, 2^32 and 2^37 give products that end on a
  // double midpoint, on a 64-bit midpoint (a 65-bit odd product always
  // does), or with few bits below the 64.
  const double centres[] = {0x1.6a09e667f3bcdp26, 0x1p32, 0x1.6a09e667f3bcdp32, 0x1p37};
  RunOracleCases("MultiplyDoubles on odd integers", 0x6F6464696E74656E, kBuiltPerUnit,
                 [&](Random& random, std::uint64_t i, Disagreements& disagreements) {
                   const double centre = centres[i % 4];
                   const auto odd = [&] {
                     const auto offset = static_cast<double>(Between(random, -5000, 5000));
                     const double value = std::floor(centre) + offset;
                     return std::fmod(value, 2.0) == 0 ? value + 1 : value;
                   };
                   const int scale = static_cast<int>(Between(random, -600, 480));
                   const double a = std::ldexp(odd(), scale);
                   const double b = std::ldexp(odd(), static_cast<int>(Between(random, -600, 480)));
                   disagreements.CheckOperation(a, "*", b, MultiplyDoubles(a, b),
                                                X87MultiplyDoubles(a, b));
                 });
}

TEST(ExtendedOracleTest, AddDoublesWithGapsAroundBothRoundings) {
  // The smaller operand lies 50 to 75 binades down, its significand a
  // power of two, next to one, or random: sums at a double midpoint, at a
  // 64-bit midpoint, or a sticky bit away from either.
  const double small_significands[] = {1.0, 0x1.0000000000001p0, 0x1.fffffffffffffp0,
                                       1.5, 0x1.8000000000001p0, 0x1.7ffffffffffffp0};
  RunOracleCases(
      "AddDoubles across gaps", 0x67617073756D7321, kBuiltPerUnit,
      [&](Random& random, std::uint64_t i, Disagreements& disagreements) {
        const int exponent = i % 4 == 0 ? 1023 : static_cast<int>(Between(random, -1000, 1023));
        const double a =
            std::ldexp(1.0 + std::ldexp(static_cast<double>(random() >> 12), -52), exponent);
        const int gap = static_cast<int>(Between(random, 50, 75));
        const double small = i % 7 == 6 ? 1.0 + std::ldexp(static_cast<double>(random() >> 12), -52)
                                        : small_significands[Below(random, 6)];
        const double b = std::ldexp(small, exponent - gap);
        disagreements.CheckOperation(a, "+", b, AddDoubles(a, b), X87AddDoubles(a, b));
      });
}

}  // namespace
}  // namespace powersum::testing
