// The fast power sum against the term-by-term rule: the counting of units
// in the last place that it rests on, each kernel's powers and lane maps,
// and whole sums (known ones, random ones, sums cut into tiny blocks that
// cross many lane and binade ends, and sums that overflow), on every kernel
// this processor runs, with one thread and with two.
//
// POWERSUM_FAST_SUM_SCALE (a positive integer, 1 when unset) multiplies the
// random sets and their largest n; the `long` label runs it at 10.
#include "fast_sum/power_sum_fast.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "arithmetic/extended.h"
#include "dialogue/power_sum.h"
#include "errors/errors.h"
#include "fast_sum/integer_sum.h"
#include "fast_sum/sum_engine.h"
#include "fast_sum/sum_kernel.h"
#include "fast_sum/sum_kernel_select.h"
#include "fast_sum/sum_kernel_test_seam.h"
#include "fast_sum/two_step_fma.h"
#include "fast_sum/ulp_count.h"
#include "tests/support/known_sums.h"
#include "tests/support/process_state.h"
#include "tests/support/run_program.h"
#include "tests/support/sequential_sum.h"

extern char** environ;

namespace powersum::fast_sum {
namespace {

using Random = std::mt19937_64;
using testing::SequentialPower;
using testing::SequentialSum;

std::uint64_t Scale() {
  const char* text = std::getenv("POWERSUM_FAST_SUM_SCALE");
  if (text == nullptr || *text == '\0') return 1;
  char* end = nullptr;
  const unsigned long long scale = std::strtoull(text, &end, 10);
  if (*end != '\0' || scale == 0 || text[0] == '-') {
    std::fprintf(stderr, "POWERSUM_FAST_SUM_SCALE must be a positive integer, not \"%s\"\n", text);
    std::abort();
  }
  return scale;
}

// The largest n of the random sums: 10^7 times the scale, or
// POWERSUM_FAST_SUM_LARGEST_N (smaller under an emulator, where the rule
// itself runs far slower).
std::int64_t LargestN() {
  if (const char* text = std::getenv("POWERSUM_FAST_SUM_LARGEST_N"); text && *text) {
    return std::clamp<std::int64_t>(std::strtoll(text, nullptr, 10), 1000, 2147483647);
  }
  return static_cast<std::int64_t>(std::min<std::uint64_t>(10000000 * Scale(), 2147483647));
}

std::uint64_t Bits(double value) { return std::bit_cast<std::uint64_t>(value); }

constexpr double kLargestDouble = 0x1.fffffffffffffp1023;

// The double of a power or a sum, or nullopt for an overflow.
using Outcome = std::optional<double>;

std::string Describe(const Outcome& outcome) {
  if (!outcome) return "overflow";
  char text[64];
  std::snprintf(text, sizeof text, "%.17g (%a)", *outcome, *outcome);
  return text;
}

std::int64_t UniformInt(Random& random, std::int64_t low, std::int64_t high) {
  return std::uniform_int_distribution<std::int64_t>(low, high)(random);
}

// Spread evenly over the orders of magnitude 1 … high.
std::int64_t LogUniformInt(Random& random, std::int64_t high) {
  const double exponent =
      std::uniform_real_distribution<double>(0.0, std::log(static_cast<double>(high)))(random);
  return std::clamp<std::int64_t>(std::llround(std::exp(exponent)), 1, high);
}

// A double in [2^binade, 2^(binade+1)) with a random significand.
double RandomInBinade(Random& random, int binade) {
  const auto count =
      static_cast<std::uint64_t>(UniformInt(random, kBinadeStartCount, kBinadeEndCount - 1));
  return SumOfCount({binade, count});
}

// ---------------------------------------------------------------------------
// Counting units in the last place.

TEST(UlpCountTest, TermUnitsRoundToNearestWithTiesToEven) {
  // In binade 100 a unit of the first rounding is 2^37.
  struct Case {
    double term;
    std::uint64_t units;
  } cases[] = {
      {0x1p37, 1},
      {0x1p36, 0},                             // a half rounds to the even 0
      {0x3p36, 2},                             // 1.5 rounds to 2
      {0x5p36, 2},                             // 2.5 rounds to 2
      {0x1p36 + 1, 1},                         // just above a half
      {0x1p36 - 1, 0},                         // just below
      {0x1p35, 0},                             // a quarter
      {0x1p100 - 0x1p48, 0x7FFFFFFFFFFFF800},  // the largest term below 2^100
      {0x1p100, kSaturatedUnits},              // as large as the sum's binade: it leaves
      {0x1p500, kSaturatedUnits},
      {INFINITY, kSaturatedUnits},  // an overflowed term
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TermUnits(c.term, 100), c.units) << std::hexfloat << c.term;
  }
  // In binade 0 (sums 1 … 2) a unit is 2^-63: every term of 1 leaves it.
  EXPECT_EQ(TermUnits(1.0, 0), kSaturatedUnits);
  EXPECT_EQ(TermUnits(1.0, 1), std::uint64_t{1} << 62);
}

TEST(UlpCountTest, TermMapsShowTheTieRuleThroughTheParity) {
  struct Case {
    std::uint64_t units;
    ParityMap map;
  } cases[] = {
      {0, {0, 1}},     // nothing added
      {1023, {0, 1}},  // below half a unit
      {1024, {0, 2}},  // a tie: 0.5 goes down to 0, 1.5 up to 2
      {1025, {1, 2}},  // above half a unit
      {2048, {1, 2}},  // one whole unit
      {3072, {2, 2}},  // 1.5 up to 2, 2.5 down to 2
      {kSaturatedUnits, {std::uint64_t{1} << 52, (std::uint64_t{1} << 52) + 1}},
  };
  for (const Case& c : cases) {
    const ParityMap map = TermMap(c.units);
    EXPECT_EQ(map.from_even, c.map.from_even) << c.units;
    EXPECT_EQ(map.from_odd, c.map.from_odd) << c.units;
  }
}

// A term for a sum in `binade`: mostly of a random size below the sum, often
// an exact tie of the first or the second rounding.
double RandomTerm(Random& random, int binade) {
  const int below = static_cast<int>(UniformInt(random, 0, std::min(binade, 70)));
  const int kind = static_cast<int>(UniformInt(random, 0, 3));
  if (kind == 0 || binade - below < 64 || below > 62)
    return std::max(1.0, RandomInBinade(random, binade - below));
  // A whole number of half units of the first rounding (2^(E-64)), odd for
  // kind 1 (a tie of the first rounding) or a multiple of 2^11 plus 2^10 for
  // kind 2 (a tie of the second rounding).
  const int bits = std::min(52, 63 - below);
  std::uint64_t halves =
      static_cast<std::uint64_t>(UniformInt(random, 1, (std::int64_t{1} << bits) - 1));
  if (kind == 1) halves |= 1;
  if (kind == 2) halves = (halves << 12) | (std::uint64_t{1} << 11);
  if (kind == 3) halves <<= 1;
  return std::ldexp(static_cast<double>(halves), binade - 64);
}

// The lemma itself: adding a term is a step of the count that depends only
// on the term and the count's parity, while the sum keeps its binade; and
// the count reaches 2^53 exactly when the rule's sum leaves the binade.
TEST(UlpCountTest, StepCountIsTheRoundingRuleInsideABinade) {
  Random random(1);
  int stayed = 0;
  int left = 0;
  for (int i = 0; i < 200000; ++i) {
    const int binade = static_cast<int>(UniformInt(random, 0, 1023));
    const double sum = RandomInBinade(random, binade);
    const double term = RandomTerm(random, binade);
    const StoredDouble added = AddDoubles(term, sum);
    const std::uint64_t count = StepCount(CountSum(sum).count, TermUnits(term, binade));
    if (!added.overflow && added.value < std::ldexp(1.0, binade + 1)) {
      ++stayed;
      ASSERT_LT(count, kBinadeEndCount);
      ASSERT_EQ(Bits(SumOfCount({binade, count})), Bits(added.value))
          << std::hexfloat << sum << " + " << term;
    } else {
      ++left;
      ASSERT_GE(count, kBinadeEndCount) << std::hexfloat << sum << " + " << term;
    }
  }
  EXPECT_GT(stayed, 100000);
  EXPECT_GT(left, 1000);
}

TEST(UlpCountTest, ParityMapsOfAnySplitComposeToTheSteps) {
  Random random(2);
  for (int i = 0; i < 20000; ++i) {
    const int binade = static_cast<int>(UniformInt(random, 64, 1023));
    std::vector<std::uint64_t> units(static_cast<std::size_t>(UniformInt(random, 1, 40)));
    for (std::uint64_t& u : units) u = TermUnits(RandomTerm(random, binade - 20), binade);
    // The maps of random consecutive pieces, composed in order.
    ParityMap composed;
    ParityMap piece;
    for (std::uint64_t u : units) {
      piece = ComposeMaps(piece, TermMap(u));
      if (UniformInt(random, 0, 2) == 0) {
        composed = ComposeMaps(composed, piece);
        piece = ParityMap{};
      }
    }
    composed = ComposeMaps(composed, piece);
    for (std::uint64_t start : {kBinadeStartCount, kBinadeStartCount + 1,
                                static_cast<std::uint64_t>(UniformInt(
                                    random, kBinadeStartCount, kBinadeStartCount * 3 / 2))}) {
      std::uint64_t count = start;
      for (std::uint64_t u : units) count = StepCount(count, u);
      ASSERT_EQ(ApplyMap(composed, start), count) << i;
    }
  }
}

TEST(UlpCountTest, SaturatedCountsStayBeyondTheBinade) {
  const ParityMap leaving = TermMap(kSaturatedUnits);
  ParityMap many;
  for (int i = 0; i < 5000; ++i) many = ComposeMaps(many, leaving);
  EXPECT_EQ(many.from_even, kSaturatedCount);
  EXPECT_EQ(ApplyMap(many, kBinadeEndCount - 1), kSaturatedCount);
  EXPECT_GE(ApplyMap(leaving, kBinadeStartCount), kBinadeEndCount);
}

// ---------------------------------------------------------------------------
// The two-step rule with a fused multiply-add: the scalar statement of the
// kernels' products, independent of the exact integer core.

// The two-step power, or nullopt for an overflow.
std::optional<double> FusedPower(double k, std::int32_t m) {
  const double power = TwoStepPower(k, m);
  if (!(power <= kLargestDouble)) return std::nullopt;
  return power;
}

TEST(TwoStepProductTest, MovesAProductOnAMidpointOfTheFirstRoundingToTheEvenSide) {
  struct Case {
    double a, b;
    double product;
  } cases[] = {
      // 257^8 = 19031147999601100801 rounds first to the tie ...100800,
      // then down to the even double; a single rounding gives ...102848.
      {0x1.04060401p+32, 0x1.04060401p+32, 19031147999601098752.0},
      // Odd single roundings the first rounding puts on the midpoint, above
      // them and below.
      {0x1.00019ca0a644ep+60, 1073755028, 0x1.00026af1f2cf2p+90},
      {0x1.0001ba28beeb9p+60, 1073755973, 0x1.0002973e3cc34p+90},
      // Odd and near the midpoint, but a step of the first rounding's grid
      // away from it: no move.
      {0x1.00029241a7234p+60, 1073762888, 0x1.0003db64f56bfp+90},
      // On the midpoint itself: the single rounding is the even one.
      {0x1.0000000000001p+52, 3, 0x1.8000000000002p+53},
      {3, 5, 15},
      // Rounded once to the largest double, twice beyond it.
      {0x1.12f6d6362c81dp+1011, 7627, INFINITY},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bits(TwoStepProduct(c.a, c.b)), Bits(c.product))
        << std::hexfloat << c.a << " * " << c.b;
    const StoredDouble exact = MultiplyDoubles(c.a, c.b);
    EXPECT_EQ(exact.overflow ? INFINITY : exact.value, c.product)
        << std::hexfloat << c.a << " * " << c.b;
  }
}

// Against the exact core, on products of random significands, of which
// about one in 4000 lands on a midpoint of the first rounding. A quarter of
// the products lie near the top of the double range, half of those beyond.
TEST(TwoStepProductTest, IsTheProductOfTheExactCore) {
  Random random(9);
  int moved = 0;
  int overflowed = 0;
  for (int i = 0; i < 100000; ++i) {
    const bool top = i % 4 == 0;
    const auto binade = [&] {
      return static_cast<int>(top ? UniformInt(random, 505, 518) : UniformInt(random, 0, 80));
    };
    const double a = RandomInBinade(random, binade());
    const double b = RandomInBinade(random, binade());
    const StoredDouble exact = MultiplyDoubles(a, b);
    const double product = TwoStepProduct(a, b);
    if (exact.overflow) {
      ++overflowed;
      ASSERT_FALSE(product <= kLargestDouble) << std::hexfloat << a << " * " << b;
      continue;
    }
    ASSERT_EQ(Bits(product), Bits(exact.value)) << std::hexfloat << a << " * " << b;
    if (product != std::fma(a, b, 0.0)) ++moved;
  }
  EXPECT_GT(moved, 5);
  EXPECT_GT(overflowed, 1000);
}

// Powers known by their doubles, worked out in exact integers: each one
// where a single rounding of its products gives another double, and the
// last power of 65 before an overflow.
struct KnownPower {
  double k;
  std::int32_t m;
  std::optional<double> power;  // nullopt: overflow
};
constexpr KnownPower kKnownPowers[] = {
    {257, 8, 19031147999601098752.0},
    {1073755028, 3, 0x1.00026af1f2cf2p+90},
    {1073745920, 5, 0x1.00014000a0002p+150},
    {1073744722, 10, 0x1.0001c4d1686c2p+300},
    {12346344, 13, 0x1.30217039d374cp+306},
    {1234713, 21, 0x1.eec68b2481964p+424},
    {65792, 32, 0x1.2203ef98a7cdep+512},
    {52502, 65, 0x1.27312252bde68p+1019},
    {1028, 100, 0x1.7a0e4109658a8p+1000},
    {55256, 65, 0x1.fff060c568975p+1023},
    {55257, 65, std::nullopt},
    {2147483647, 2, 0x1.fffffff8p+61},
    {1, 2147483647, 1.0},
};

TEST(TwoStepPowerTest, KnownPowers) {
  for (const KnownPower& c : kKnownPowers) {
    EXPECT_EQ(Describe(FusedPower(c.k, c.m)), Describe(c.power)) << c.k << "^" << c.m;
    EXPECT_EQ(Describe(SequentialPower(c.k, c.m)), Describe(c.power)) << c.k << "^" << c.m;
  }
}

// Random powers as the kernel test draws them: the fused rule and the
// exact core's PowerOf agree.
TEST(TwoStepPowerTest, IsPowerOf) {
  Random random(10);
  for (int i = 0; i < 20000; ++i) {
    const auto m = static_cast<std::int32_t>(i % 2 == 0 ? UniformInt(random, 3, 40)
                                                        : LogUniformInt(random, 1100));
    const auto k = static_cast<double>(i % 2 == 0 ? UniformInt(random, 1 << 22, 2147483647)
                                                  : LogUniformInt(random, 2147483647));
    ASSERT_EQ(Describe(FusedPower(k, m)), Describe(SequentialPower(k, m))) << k << "^" << m;
  }
}

// ---------------------------------------------------------------------------
// The kernels.

// The exact integer kernel and every hardware one this processor runs.
std::vector<const SumKernel*> AvailableKernels() {
  std::vector<const SumKernel*> kernels = {&PortableKernel()};
  for (const SumKernel* kernel : HardwareKernels()) {
    if (kernel != &PortableKernel()) kernels.push_back(kernel);
  }
  return kernels;
}

std::string KernelName(const SumKernel* kernel) {
  return kernel != nullptr ? kernel->name : "default";
}

// The power with every step rounded once, straight to a double: what a
// kernel that forgot the first rounding would give. fma(a, b, 0) rounds
// the exact product once, also where a plain product would pass through
// the x87 unit's wider format first (32-bit x86).
double SingleRoundingPower(double k, std::int32_t m) {
  double result = 1.0;
  double power = k;
  for (;;) {
    if (m % 2 != 0) result = std::fma(result, power, 0.0);
    m /= 2;
    if (m == 0) return result;
    power = std::fma(power, power, 0.0);
  }
}

// By name, which reads well in the test's name.
class KernelTest : public ::testing::TestWithParam<std::string> {
 protected:
  const SumKernel* Kernel() const {
    const SumKernel* kernel = KernelNamed(GetParam());
    if (kernel == nullptr) ADD_FAILURE() << "not available";
    return kernel;
  }
};

std::vector<std::string> AvailableKernelNames() {
  std::vector<std::string> names;
  for (const SumKernel* kernel : AvailableKernels()) names.push_back(kernel->name);
  return names;
}

// Random runs of powers the kernel test compares: 10000, or
// POWERSUM_KERNEL_POWER_RUNS (fewer under an emulator).
int PowerRuns() {
  if (const char* text = std::getenv("POWERSUM_KERNEL_POWER_RUNS"); text && *text) {
    return static_cast<int>(std::clamp<long long>(std::strtoll(text, nullptr, 10), 1000, 1000000));
  }
  return 10000;
}

TEST_P(KernelTest, KnownPowers) {
  const SumKernel* kernel = Kernel();
  if (kernel == nullptr) return;
  for (const KnownPower& c : kKnownPowers) {
    const auto outcome = [](double power) {
      return power <= kLargestDouble ? std::optional<double>(power) : std::nullopt;
    };
    EXPECT_EQ(Describe(outcome(kernel->power(c.k, c.m))), Describe(c.power)) << c.k << "^" << c.m;
    double term = 0;
    kernel->test_seam->powers(c.m, static_cast<std::int64_t>(c.k), 1, &term);
    EXPECT_EQ(Describe(outcome(term)), Describe(c.power)) << c.k << "^" << c.m << " in a run";
  }
}

// The kernel's powers one at a time (for the terms taken one by one) and
// in runs of consecutive k (several side by side, as its lanes form exact
// terms, each lane its own k), against the fused rule, which shares no code
// with the exact integer kernel.
TEST_P(KernelTest, PowersAreThoseOfTheFusedRule) {
  const SumKernel* kernel = Kernel();
  if (kernel == nullptr) return;
  Random random(3);
  int double_rounded = 0;
  double terms[100];
  const int runs = PowerRuns();
  for (int i = 0; i < runs; ++i) {
    // Mostly powers whose products all have more than 64 bits, where the
    // first rounding can decide; then any power, overflows included.
    const bool wide = i % 4 != 0;
    const auto m = static_cast<std::int32_t>(wide         ? UniformInt(random, 3, 40)
                                             : i % 8 == 0 ? UniformInt(random, 1, 2147483647)
                                                          : LogUniformInt(random, 1100));
    const auto count = static_cast<std::int32_t>(UniformInt(random, 1, 100));
    const std::int64_t first = wide ? UniformInt(random, 1 << 22, 2147483647 - count)
                                    : LogUniformInt(random, 2147483647 - count);
    kernel->test_seam->powers(m, first, count, terms);
    for (std::int32_t j = 0; j < count; ++j) {
      const auto k = static_cast<double>(first + j);
      const std::optional<double> expected = FusedPower(k, m);
      const double alone = kernel->power(k, m);
      if (expected) {
        ASSERT_EQ(Bits(terms[j]), Bits(*expected)) << k << "^" << m << " in a run";
        ASSERT_EQ(Bits(alone), Bits(*expected)) << k << "^" << m;
        if (*expected != SingleRoundingPower(k, m)) ++double_rounded;
      } else {
        ASSERT_FALSE(terms[j] <= kLargestDouble) << k << "^" << m << " in a run";
        ASSERT_FALSE(alone <= kLargestDouble) << k << "^" << m;
      }
    }
  }
  // The sample reaches the products where the first rounding decides.
  EXPECT_GT(double_rounded, runs / 100);
  // k^65 = k^64 * k with k^64 above 2^997, up to and past the overflow:
  // without care, the error term of such a product overflows itself. Among
  // them are products that the first rounding decides.
  int double_rounded_at_top = 0;
  const std::int32_t m = 65;
  for (std::int64_t first = 48000; first < 55200; first += 100) {
    kernel->test_seam->powers(m, first, 100, terms);
    for (std::int32_t j = 0; j < 100; ++j) {
      const auto k = static_cast<double>(first + j);
      const std::optional<double> expected = FusedPower(k, m);
      for (double term : {terms[j], kernel->power(k, m)}) {
        if (expected) {
          ASSERT_EQ(Bits(term), Bits(*expected)) << k << "^" << m;
        } else {
          ASSERT_FALSE(term <= kLargestDouble) << k << "^" << m;
        }
      }
      if (expected && *expected != SingleRoundingPower(k, m)) ++double_rounded_at_top;
    }
  }
  EXPECT_GT(double_rounded_at_top, 0);
}

TEST_P(KernelTest, LaneMapsCountEachTermInTurn) {
  const SumKernel* kernel = Kernel();
  if (kernel == nullptr) return;
  const SumKernel& reference = PortableKernel();
  // Where ties of the second rounding abound: in binade 53 a term of 1 is
  // half a unit, so every odd k is a tie for m = 1 (sums of about 2^53 are
  // reached near k = 2^26.5), and so is every odd square for m = 2.
  std::vector<LaneJob> jobs = {
      {1, 94906200, kMaxLaneLength, 53}, {1, 3, 5, 53}, {2, 1, 200, 53}, {2, 1234567, 77, 53}};
  // Terms where products rounded once straight to doubles give another
  // term than the two-step rule, each in the binade where the exact term is
  // a tie of the second rounding (y = t * 2^(52-E) ends in a half) and the
  // other term, a unit of its last place away, lies 2^-4 … 2^-11 off it: a
  // kernel that trusted such a term would round the wrong way.
  for (std::int64_t k = std::int64_t{1} << 30, found = 0; found < 16; ++k) {
    const double term = reference.power(static_cast<double>(k), 10);
    if (term == SingleRoundingPower(static_cast<double>(k), 10)) continue;
    const int above = std::countr_zero(Bits(term) | kDoubleLeadingBit) + 1;
    if (above < 4 || above > 11) continue;
    jobs.push_back({10, k, 1, std::ilogb(term) + above});
    // And the same term inside whole runs of a lane. With y of 2^41 … 2^48
    // both are beyond the grid's reach (y below 2^37): they are counted in
    // doubles, with the plain terms' slack.
    jobs.push_back({10, k - 9, 40, std::ilogb(term) + above});
    ++found;
  }
  // On the grid the plain terms' slack decides only where a plain term lies
  // far off the exact one: after a product that the first rounding decided,
  // early in a power with many squarings after it. For m = 32 (counted on
  // the grid from plain products by every x86 kernel): k whose exact
  // term lies within the tie band of a half, with y of 2^36 … 2^37 (the
  // finest grid, 2^-14 of a unit), while the plain term lies farther from
  // the half than the band and a grid unit. Found by a search over every k
  // below 2^31, too slow to run here.
  for (const auto& [k, binade] : {std::pair<std::int64_t, int>{326190355, 920},
                                  {417547325, 932},
                                  {619912627, 950},
                                  {652380710, 952}}) {
    const double scale = std::ldexp(1.0, 52 - binade);
    const double y = reference.power(static_cast<double>(k), 32) * scale;
    const double plain_y = SingleRoundingPower(static_cast<double>(k), 32) * scale;
    ASSERT_GE(y, 0x1p36) << k;
    ASSERT_LT(y, 0x1p37) << k;
    const double half = std::floor(y) + 0.5;
    ASSERT_LE(std::fabs(y - half), kTieBand) << k;
    ASSERT_GT(std::fabs(plain_y - half), kTieBand + 0x1p-14) << k;
    jobs.push_back({32, k, 1, binade});
  }
  // Squares beyond 2^53, whose terms are rounded: each in the binade where
  // its term is an exact tie of the second rounding while the square itself
  // lies off it (an odd square there is never a double), with the term's y
  // below 2^y_bits: one-term lanes with y below 2^45, small enough for a
  // kernel to count in integers, and whole runs of a lane around terms with
  // y below 2^36, on a grid of doubles. Odd squares are 1 more than a
  // multiple of 8, so below 2^56, where a double's unit is 8 or less, each
  // lies just 1 off its term; from k = 2^28 on, every other one lies 7 off,
  // more than half the rounding's width (2^(e-53) for a term below
  // 2^(e+1)), which with y up to 2^50 the tie band (2^-12 of a unit) no
  // longer covers.
  const auto add_tied_squares = [&](std::int64_t first_k, int y_bits, int count,
                                    std::int64_t before, std::int32_t lane_length) {
    for (std::int64_t k = first_k | 1, found = 0; found < count; k += 2) {
      const double term = reference.power(static_cast<double>(k), 2);
      const int low_bit = std::countr_zero(static_cast<std::uint64_t>(term));
      if (low_bit < std::ilogb(term) - y_bits) continue;
      jobs.push_back({2, k - before, lane_length, low_bit + 53});
      ++found;
    }
  };
  add_tied_squares(std::int64_t{1} << 27, 45, 16, 0, 1);
  add_tied_squares(std::int64_t{1} << 27, 36, 8, 9, 40);
  add_tied_squares(std::int64_t{1} << 28, 50, 16, 0, 1);
  // Terms beyond the reach of the grid (y of 2^37 … 2^38: the binade 67
  // for terms of 2^52 … 2^53, exact integers), just inside the tie band:
  // y a half less 7 or 8 times 2^-15, within 2^-12 of it but beyond 2^-13.
  // There the count in doubles (squares on SSE4 and without SIMD, cubes on
  // every instruction set) must take the rounding rule itself. With the
  // band of that count halved, the square rows fail on sse4 and scalar
  // (AVX2 and AVX-512 count squares in integers) and the cube rows on no
  // kernel: a plain cube's slack, 3 * 2^-51 of y (about 3 * 2^-14 here),
  // keeps them near a tie still (with no slack at all the m = 10 rows
  // above fail, on every kernel).
  for (const std::int32_t m : {2, 3}) {
    const auto first = static_cast<std::int64_t>(std::ceil(std::exp2(52.0 / m)));
    for (std::int64_t k = first, found = 0; found < 2; ++k) {
      const double term = reference.power(static_cast<double>(k), m);
      ASSERT_EQ(std::ilogb(term), 52) << k << "^" << m;
      const auto rest = static_cast<std::int64_t>(static_cast<std::uint64_t>(term) & 0x7FFF);
      const std::int64_t off_half = std::abs(rest - 0x4000);
      if (off_half != 7 && off_half != 8) continue;
      jobs.push_back({m, k, 1, 67});
      ++found;
    }
  }
  Random random(4);
  for (int i = 0; i < 300; ++i) {
    LaneJob job;
    job.exponent = static_cast<std::int32_t>(LogUniformInt(random, 70));
    job.lane_length = static_cast<std::int32_t>(LogUniformInt(random, kMaxLaneLength));
    job.first_term = LogUniformInt(random, 2147483647 - std::int64_t{kMaxLanes} * job.lane_length);
    // Near the binade of a sum of such terms, so that both parities,
    // ties and binade ends all occur.
    const double size = std::log2(static_cast<double>(job.first_term)) * (job.exponent + 1);
    job.binade = static_cast<int>(std::clamp<double>(size + UniformInt(random, -8, 40), 0, 1023));
    jobs.push_back(job);
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const LaneJob& job = jobs[i];
    ParityMap maps[kMaxLanes];
    kernel->map_lanes(job, maps);
    for (int lane = 0; lane < kernel->lanes; ++lane) {
      ParityMap expected;
      const std::int64_t first = job.first_term + std::int64_t{lane} * job.lane_length;
      for (std::int64_t k = first; k < first + job.lane_length; ++k) {
        const double term = reference.power(static_cast<double>(k), job.exponent);
        expected = ComposeMaps(expected, TermMap(TermUnits(term, job.binade)));
      }
      // Counts beyond the binade only say that the lane leaves it.
      ASSERT_EQ(std::min(maps[lane].from_even, kSaturatedCount), expected.from_even)
          << "job " << i << " (m = " << job.exponent << ") lane " << lane;
      ASSERT_EQ(std::min(maps[lane].from_odd, kSaturatedCount), expected.from_odd)
          << "job " << i << " (m = " << job.exponent << ") lane " << lane;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, KernelTest, ::testing::ValuesIn(AvailableKernelNames()),
                         [](const auto& info) { return info.param; });

TEST(KernelChoiceTest, KernelsAreFoundByName) {
  for (const SumKernel* kernel : AvailableKernels()) EXPECT_EQ(KernelNamed(kernel->name), kernel);
  EXPECT_EQ(KernelNamed("none"), nullptr);
  EXPECT_EQ(KernelNamed(""), nullptr);
  // Unless the environment names another, the fastest.
  if (std::getenv("POWERSUM_KERNEL") == nullptr) {
    EXPECT_EQ(&DefaultKernel(), HardwareKernels()[0]);
  }
}

// ---------------------------------------------------------------------------
// Whole sums.

// The fast sum completed as SumOfPowers completes it: when it stops short
// of n, the rule itself takes the steps left, and must meet an overflow
// within a few of them.
Outcome Fast(std::int32_t m, std::int32_t n, const FastSumSettings& settings) {
  const SumProgress progress = SumOfPowersFast(m, n, settings);
  double sum = progress.sum;
  for (std::int64_t k = progress.next_term; k <= n; ++k) {
    const std::optional<double> term = SequentialPower(static_cast<double>(k), m);
    const StoredDouble added = term ? AddDoubles(*term, sum) : StoredDouble{0.0, true};
    if (added.overflow) {
      EXPECT_LE(k - progress.next_term, 2 * SumEngine::kCheckpointSpacing) << m << " " << n;
      return std::nullopt;
    }
    sum = added.value;
  }
  EXPECT_EQ(progress.next_term, std::max<std::int64_t>(n, 0) + 1)
      << m << " " << n << ": stopped with no overflow ahead";
  return sum;
}

void ExpectSame(const Outcome& fast, const Outcome& expected, const std::string& what) {
  EXPECT_EQ(fast.has_value(), expected.has_value()) << what << ": " << Describe(fast);
  if (fast && expected) {
    EXPECT_EQ(Bits(*fast), Bits(*expected))
        << what << ": " << Describe(fast) << " instead of " << Describe(expected);
  }
}

// Every kernel, on one thread and on two (the second thread taking part
// from n = 4 * min_parallel on, so a small one lets short sums use it).
std::vector<FastSumSettings> EveryWay(std::int64_t min_parallel = 1 << 12) {
  std::vector<FastSumSettings> ways;
  for (const SumKernel* kernel : AvailableKernels()) {
    for (int threads : {1, 2}) {
      FastSumSettings settings;
      settings.kernel = kernel;
      settings.threads = threads;
      settings.min_parallel = min_parallel;
      settings.chunk_length = min_parallel;
      ways.push_back(settings);
    }
  }
  return ways;
}

// EveryWay without the portable kernel, which is too slow for sums of 10^9
// terms (it is checked on shorter ones).
std::vector<FastSumSettings> HardwareWays() {
  std::vector<FastSumSettings> ways = EveryWay();
  std::erase_if(ways, [](const FastSumSettings& way) { return way.kernel == &PortableKernel(); });
  return ways;
}

std::string Name(const FastSumSettings& settings) {
  return KernelName(settings.kernel) + "/" + std::to_string(settings.threads) + " thread(s)/lane " +
         std::to_string(settings.lane_length) + "/parallel from " +
         std::to_string(settings.min_parallel) + "/chunk " + std::to_string(settings.chunk_length);
}

void ExpectSameEveryWay(std::int32_t m, std::int32_t n, const Outcome& expected,
                        const std::vector<FastSumSettings>& ways) {
  for (const FastSumSettings& settings : ways) {
    ExpectSame(Fast(m, n, settings), expected,
               "m=" + std::to_string(m) + " n=" + std::to_string(n) + " " + Name(settings));
  }
}

// The sum of the integers in closed form against the rule step by step:
// from sums of every binade that integers below 2^31 reach (whole numbers
// below 2^53), of either parity, a third of them so near a binade's end
// that the stretch crosses it, over stretches of up to 30000 terms.
TEST(IntegerSumTest, ClosedFormIsTheRuleStepByStep) {
  Random random(8);
  for (int i = 0; i < 300; ++i) {
    const std::int64_t length = LogUniformInt(random, 30000);
    const std::int64_t last = UniformInt(random, length, 2147483647);
    const std::int64_t first = last - length + 1;
    // Units of 2 (binade 53) are the one period without a step before its tie.
    const int binade = i % 5 == 1 ? 53 : static_cast<int>(UniformInt(random, 40, 61));
    double sum = 0.0;
    if (binade < kDoubleSignificandBits) {
      sum = static_cast<double>(UniformInt(random, 0, std::int64_t{1} << 53));
    } else if (i % 3 == 0) {
      // Room for about a tenth of the stretch's counts.
      const std::int64_t unit = std::int64_t{1} << (binade - kDoubleFractionBits);
      const std::int64_t room = std::max<std::int64_t>(1, last / unit * length / 10);
      const auto count = kBinadeEndCount - static_cast<std::uint64_t>(UniformInt(random, 1, room));
      sum = SumOfCount({binade, std::max(count, kBinadeStartCount)});
    } else {
      sum = RandomInBinade(random, binade);
    }
    double expected = sum;
    for (std::int64_t k = first; k <= last; ++k) {
      expected = AddDoubles(static_cast<double>(k), expected).value;
    }
    SumState state{first - 1, sum};
    AddIntegers(state, static_cast<std::int32_t>(last));
    EXPECT_EQ(state.last_term, last);
    EXPECT_EQ(Bits(state.sum), Bits(expected))
        << "from " << sum << " after " << first - 1 << " to " << last << ": " << state.sum
        << " instead of " << expected;
  }
}

// Up to 2^53 and no further the closed form adds exactly: stretches that
// cross 2^53 within their first terms, from 1 + … + k (2^53 less about
// 10^11) and from sums one and two below 2^53.
TEST(IntegerSumTest, ClosedFormEndsAtTheLastExactSum) {
  constexpr std::int64_t k = 134217000;
  for (const double sum : {static_cast<double>(k * (k + 1) / 2), 0x1p53 - 1, 0x1p53 - 2}) {
    double expected = sum;
    for (std::int64_t j = k + 1; j <= k + 3000; ++j) {
      expected = AddDoubles(static_cast<double>(j), expected).value;
    }
    SumState state{k, sum};
    AddIntegers(state, static_cast<std::int32_t>(k + 3000));
    EXPECT_EQ(Bits(state.sum), Bits(expected)) << std::hexfloat << "from " << sum;
  }
}

TEST(FastSumTest, KnownSums) {
  for (const testing::KnownSum& c : testing::kKnownSums) {
    ExpectSameEveryWay(c.m, c.n, c.sum, EveryWay());
    if (c.sum) {
      EXPECT_EQ(Bits(SumOfPowers(c.m, c.n)), Bits(*c.sum)) << c.m << " " << c.n;
    } else {
      EXPECT_THROW(SumOfPowers(c.m, c.n), EOverflow) << c.m << " " << c.n;
    }
  }
}

TEST(FastSumTest, EmptySumsAndExponentsBelowOneAreLeftToTheRule) {
  for (auto [m, n] : {std::pair{3, 0}, {2, -4}, {2, -2147483647 - 1}, {0, 5}, {-3, 5}}) {
    const SumProgress progress = SumOfPowersFast(m, n);
    EXPECT_EQ(Bits(progress.sum), Bits(0.0));
    EXPECT_EQ(progress.next_term, 1);
  }
  EXPECT_EQ(Bits(SumOfPowers(2, -4)), Bits(0.0));
}

// Random sums, three in four with n spread over all orders of magnitude up
// to 10^7 (times the scale), the others with n in the top order. The
// portable kernel, as slow as the rule itself, takes those up to 10^6.
TEST(FastSumTest, RandomSumsAreThoseOfTheRule) {
  const std::uint64_t scale = Scale();
  const std::int64_t largest_n = LargestN();
  Random random(5);
  for (std::uint64_t i = 0; i < 40 * scale; ++i) {
    const int kind = static_cast<int>(UniformInt(random, 0, 9));
    const auto m = static_cast<std::int32_t>(kind < 5   ? UniformInt(random, 1, 4)
                                             : kind < 8 ? UniformInt(random, 5, 40)
                                                        : UniformInt(random, 41, 1100));
    const auto n =
        static_cast<std::int32_t>(i % 4 != 0 ? LogUniformInt(random, largest_n)
                                             : UniformInt(random, largest_n / 10, largest_n));
    std::vector<FastSumSettings> ways = n <= 1000000 ? EveryWay() : HardwareWays();
    if (ways.empty()) ways = EveryWay();
    ExpectSameEveryWay(m, n, SequentialSum(m, n), ways);
  }
}

// A kernel whose terms are those of another times 2^kOverreach. The rule
// scales with them exactly, so their sums are the other's times 2^kOverreach
// too; but the engine, which estimates a binade's room from the real
// powers, then takes lanes and chunks that leave their binade where it
// expected none, and must recover.
constexpr int kOverreach = 6;
const SumKernel* overreached = nullptr;

void OverreachingMapLanes(const LaneJob& job, ParityMap* maps) {
  // Terms 2^6 times larger count in binade E as the real ones in E - 6.
  LaneJob real = job;
  real.binade -= kOverreach;
  overreached->map_lanes(real, maps);
}

double OverreachingPower(double k, std::int32_t m) {
  return std::ldexp(overreached->power(k, m), kOverreach);
}

// Tiny lanes and halves put lane, block and binade ends everywhere; terms
// larger than the engine reckons make halves and lanes leave their binade
// unexpected, which the recovery paths must take.
TEST(FastSumTest, SmallBlocksCrossManyLaneAndBinadeEnds) {
  const auto way = [](const SumKernel* kernel, std::int32_t lane_length) {
    FastSumSettings settings;
    settings.kernel = kernel;
    settings.threads = 2;
    settings.lane_length = lane_length;
    settings.min_parallel = 64;
    settings.chunk_length = 100;
    return settings;
  };
  const std::int32_t n = 30000;
  for (std::int32_t m : {1, 2, 3, 5, 10, 32, 60}) {
    const Outcome expected = SequentialSum(m, n);
    ASSERT_TRUE(expected.has_value());
    for (const SumKernel* kernel : AvailableKernels()) {
      overreached = kernel;
      const SumKernel overreaching = {kernel->name, kernel->lanes, &OverreachingMapLanes,
                                      &OverreachingPower, nullptr};
      for (std::int32_t lane_length : {1, 3, 16}) {
        const std::string what = "m=" + std::to_string(m) + " " + Name(way(kernel, lane_length));
        ExpectSame(Fast(m, n, way(kernel, lane_length)), expected, what);
        // The sum of the integers is closed-form, whatever the kernel.
        if (m == 1) continue;
        const SumProgress progress = SumOfPowersFast(m, n, way(&overreaching, lane_length));
        EXPECT_EQ(progress.next_term, n + 1) << what << " overreaching";
        EXPECT_EQ(Bits(progress.sum), Bits(std::ldexp(*expected, kOverreach)))
            << what << " overreaching";
      }
    }
  }
}

// The first n whose sum overflows, and the sum just before it, by the rule
// itself from the exact state `from` (the sum of the terms 1 … from.first).
std::pair<std::int64_t, double> OverflowEdge(std::int32_t m, std::pair<std::int64_t, double> from) {
  auto [k, sum] = from;
  for (;;) {
    const std::optional<double> term = SequentialPower(static_cast<double>(k + 1), m);
    if (!term) return {k + 1, sum};
    const StoredDouble added = AddDoubles(*term, sum);
    if (added.overflow) return {k + 1, sum};
    sum = added.value;
    ++k;
  }
}

void ExpectOverflowAtTheSameStep(std::int32_t m, std::int64_t edge, double before,
                                 const std::vector<FastSumSettings>& ways) {
  const auto n = static_cast<std::int32_t>(edge);
  for (const FastSumSettings& settings : ways) {
    ExpectSame(Fast(m, n - 1, settings), before, "m=" + std::to_string(m) + " " + Name(settings));
    ExpectSame(Fast(m, n, settings), std::nullopt, "m=" + std::to_string(m) + " " + Name(settings));
  }
  EXPECT_EQ(Bits(SumOfPowers(m, n - 1)), Bits(before)) << m;
  EXPECT_THROW(SumOfPowers(m, n), EOverflow) << m;
  EXPECT_THROW(SumOfPowers(m, 2147483647), EOverflow) << m;
}

TEST(FastSumOverflowTest, OverflowsAtTheSameStepAsTheRule) {
  Random random(6);
  std::vector<std::int32_t> exponents = {46, 50, 64, 100, 101, 500, 1000, 1022, 1023};
  for (std::uint64_t i = 0; i < 4 * Scale(); ++i) {
    exponents.push_back(static_cast<std::int32_t>(UniformInt(random, 47, 1023)));
  }
  for (std::int32_t m : exponents) {
    // About (m + 1) * 2^1024 = n^(m + 1): edges beyond the run's largest n
    // are left to the cross-CPU table and the long run.
    if (std::exp2((1024 + std::log2(m + 1.0)) / (m + 1)) > static_cast<double>(LargestN()))
      continue;
    const auto [edge, before] = OverflowEdge(m, {0, 0.0});
    ExpectOverflowAtTheSameStep(m, edge, before, EveryWay());
  }
}

// For m = 33 … 45 the edge lies 5 * 10^6 … 1.3 * 10^9 terms out, too far
// for the rule alone: the fast sum brings the rule to within 10^5 terms of
// it, and the rule goes on from there. The default run takes m = 40 … 45
// (edges up to 4 * 10^7), the long one all. A run with a smaller largest n
// (under an emulator) leaves these edges to the cross-CPU table's edge
// pairs, which take the same road: the fast sum, then the rule.
TEST(FastSumOverflowTest, OverflowsAtTheSameStepFarOut) {
  if (HardwareWays().empty()) GTEST_SKIP() << "no hardware kernel on this processor";
  if (LargestN() < 10000000) {
    GTEST_SKIP() << "edges beyond n = " << LargestN() << " (POWERSUM_FAST_SUM_LARGEST_N)";
  }
  for (std::int32_t m = Scale() > 1 ? 33 : 40; m <= 45; ++m) {
    const SumProgress progress = SumOfPowersFast(m, 2147483647);
    ASSERT_LT(progress.next_term, 2147483647) << m;
    const std::int64_t start = std::max<std::int64_t>(0, progress.next_term - 100001);
    const Outcome near = Fast(m, static_cast<std::int32_t>(start), FastSumSettings{});
    ASSERT_TRUE(near.has_value());
    const auto [edge, before] = OverflowEdge(m, {start, *near});
    ExpectOverflowAtTheSameStep(m, edge, before, HardwareWays());
  }
}

// Ctrl+C during a long sum ends the program at once, by the signal, as it
// ends a plain loop: the second thread holds nothing up.
TEST(FastSumProgramTest, CtrlCEndsALongSumAtOnce) {
  if (const char* launcher = std::getenv("POWERSUM_TEST_LAUNCHER"); launcher && *launcher) {
    GTEST_SKIP() << "the program runs through a launcher, which takes the signal";
  }
  std::string input;
  for (int i = 0; i < 200; ++i) input += "32\r\n2147483647\r\n";
  char input_path[] = "/tmp/powersum-ctrl-c-XXXXXX";
  const int input_fd = mkstemp(input_path);
  ASSERT_GE(input_fd, 0);
  ASSERT_EQ(write(input_fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ASSERT_EQ(lseek(input_fd, 0, SEEK_SET), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input_fd, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string program = testing::PowersumPath();
  char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(input_fd);
  unlink(input_path);

  // In the sums: a tenth of a second of processor time is far past the
  // start-up.
  EXPECT_TRUE(testing::WaitUntil(
      child, [](const testing::ProcessState& process) { return process.ticks >= 10; }));
  ASSERT_EQ(kill(child, SIGINT), 0);
  const auto sent = std::chrono::steady_clock::now();
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() - sent < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "still running 5 s after Ctrl+C";
  }
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

}  // namespace
}  // namespace powersum::fast_sum
