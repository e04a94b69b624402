// The double's fields taken apart and put together, and the rounding of a
// shift to nearest with ties to even, against literal values: subnormals,
// carries into the exponent, ties either way, sticky bits and shifts of the
// whole width, for 64- and 128-bit integers.
#include "arithmetic/double_bits.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>

#include "arithmetic/uint128.h"

namespace powersum {
namespace {

constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

// The helpers hold in constant expressions.
static_assert(PowerOfTwo(10) == 1024.0);
static_assert(ExponentOf(0x1.8p-3) == -3);
static_assert(ShiftRightRoundedToEven(std::uint64_t{3}, 1) == 2);
static_assert(kDoubleExactIntegerEnd == 0x1p53);
static_assert(kTieBand == 0x1p-12);

TEST(DoubleFieldsTest, TakesADoubleApart) {
  struct Case {
    double value;
    int biased;
    int exponent;
    std::uint64_t significand;  // for normal values only
  } cases[] = {
      {1.0, 1023, 0, 0x10000000000000},
      {-2.0, 1024, 1, 0x10000000000000},  // the sign is no part of either
      {0x1.fffffffffffffp1023, 2046, 1023, 0x1FFFFFFFFFFFFF},
      {0x1.8p-1022, 1, -1022, 0x18000000000000},
      {0x1p-1074, 0, -1023, 0},  // a subnormal: biased exponent 0
      {0x0.fffffffffffffp-1022, 0, -1023, 0},
      {0.0, 0, -1023, 0},
      {std::numeric_limits<double>::infinity(), 2047, 1024, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BiasedExponent(c.value), c.biased) << std::hexfloat << c.value;
    EXPECT_EQ(ExponentOf(c.value), c.exponent) << std::hexfloat << c.value;
    if (c.biased != 0 && c.biased != 2047) {
      EXPECT_EQ(SignificandOf(c.value), c.significand) << std::hexfloat << c.value;
    }
  }
}

TEST(DoubleFieldsTest, PutsADoubleTogether) {
  struct Case {
    int exponent;
    std::uint64_t significand;
    std::uint64_t pattern;
  } cases[] = {
      {0, 0x10000000000000, 0x3FF0000000000000},      // 1
      {0, 0x1FFFFFFFFFFFFF, 0x3FFFFFFFFFFFFFFF},      // just below 2
      {0, 0x20000000000000, 0x4000000000000000},      // carried out: 2
      {-1022, 0x10000000000000, 0x0010000000000000},  // the smallest normal
      {-1022, 0xFFFFFFFFFFFFF, 0x000FFFFFFFFFFFFF},   // the largest subnormal
      {-1022, 1, 1},                                  // the smallest subnormal
      {-1022, 0, 0},
      {1023, 0x1FFFFFFFFFFFFF, 0x7FEFFFFFFFFFFFFF},  // the largest double
      {1023, 0x20000000000000, 0x7FF0000000000000},  // carried out: infinity
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PatternOfFields(c.exponent, c.significand), c.pattern)
        << c.exponent << " " << std::hex << c.significand;
  }
  EXPECT_EQ(FromFields(-3, 0x18000000000000), 0x1.8p-3);
  EXPECT_EQ(FromFields(-1022, 1), 0x1p-1074);
  for (const auto& [exponent, value] :
       {std::pair{0, 1.0}, {-1022, 0x1p-1022}, {1023, 0x1p1023}, {52, 0x1p52}}) {
    EXPECT_EQ(PowerOfTwo(exponent), value) << exponent;
  }
}

// A 64- or 128-bit value from its halves.
template <class Unsigned>
Unsigned Wide(std::uint64_t high, std::uint64_t low) {
  if constexpr (sizeof(Unsigned) == 8) {
    return low;
  } else {
    return (Unsigned{high} << 64) + Unsigned{low};
  }
}

struct ShiftCase {
  std::uint64_t high, low;  // the magnitude (high only for 128 bits)
  int shift;
  bool sticky;
  std::uint64_t result_high, result_low;
};

template <class Unsigned>
void ExpectShifts(const ShiftCase* begin, const ShiftCase* end) {
  for (const ShiftCase* c = begin; c != end; ++c) {
    const Unsigned result =
        ShiftRightRoundedToEven(Wide<Unsigned>(c->high, c->low), c->shift, c->sticky);
    EXPECT_TRUE(result == Wide<Unsigned>(c->result_high, c->result_low))
        << std::hex << c->high << "'" << c->low << " >> " << std::dec << c->shift
        << (c->sticky ? " sticky" : "");
  }
}

// Cases that fit in 64 bits, for every width.
constexpr ShiftCase kNarrowShifts[] = {
    {0, 0b1011, 1, false, 0, 0b110},  // a tie, up to the even 6
    {0, 0b1001, 1, false, 0, 0b100},  // a tie, down to the even 4
    {0, 0b1011, 2, false, 0, 0b11},   // above a half
    {0, 0b1001, 2, false, 0, 0b10},   // below a half
    {0, 0b1010, 2, false, 0, 0b10},   // a tie, kept even
    {0, 0b1010, 2, true, 0, 0b11},    // a half with more below: above it
    {0, 0b1000, 2, true, 0, 0b10},    // nothing dropped but the sticky part
    // A carry through every kept bit: 2^53 - 1 and a half goes to 2^53.
    {0, 0xFFFFFFFFFFFFFC00, 11, false, 0, 0x20000000000000},
    {0, 0xFFFFFFFFFFFFFBFF, 11, false, 0, 0x1FFFFFFFFFFFFF},
};

// Cases of the 64-bit width alone: shifts of the whole width and beyond.
constexpr ShiftCase kWholeWidth64[] = {
    {0, kTop, 64, false, 0, 0},  // exactly a half: to the even 0
    {0, kTop, 64, true, 0, 1},      {0, kTop + 1, 64, false, 0, 1},
    {0, kTop - 1, 64, true, 0, 0},  {0, kAllOnes, 65, true, 0, 0},  // below a half
    {0, kAllOnes, 63, false, 0, 2},
};

// Cases of 128 bits.
constexpr ShiftCase kWideShifts[] = {
    {1, kTop, 64, false, 0, 2},         // a tie from the odd 1: up to 2
    {2, kTop, 64, false, 0, 2},         // a tie from the even 2: down
    {1, kTop - 1, 64, false, 0, 1},     // below a half
    {kAllOnes, kTop, 64, false, 1, 0},  // a carry out of 64 bits
    {kTop, 0, 128, false, 0, 0},        // exactly a half: to the even 0
    {kTop, 0, 128, true, 0, 1},
    {kTop, 1, 128, false, 0, 1},
    {kAllOnes, kAllOnes, 129, true, 0, 0},
};

TEST(ShiftRightRoundedToEvenTest, RoundsTo64Bits) {
  ExpectShifts<std::uint64_t>(std::begin(kNarrowShifts), std::end(kNarrowShifts));
  ExpectShifts<std::uint64_t>(std::begin(kWholeWidth64), std::end(kWholeWidth64));
}

TEST(ShiftRightRoundedToEvenTest, RoundsTo128BitsAsBuiltInAndInTwoHalves) {
  ExpectShifts<UInt128>(std::begin(kNarrowShifts), std::end(kNarrowShifts));
  ExpectShifts<UInt128>(std::begin(kWideShifts), std::end(kWideShifts));
#if defined(__SIZEOF_INT128__)
  ExpectShifts<unsigned __int128>(std::begin(kNarrowShifts), std::end(kNarrowShifts));
  ExpectShifts<unsigned __int128>(std::begin(kWideShifts), std::end(kWideShifts));
#endif
}

}  // namespace
}  // namespace powersum
