// Writes the cross-CPU table: (m, n) pairs over every magnitude of the result,
// each with the text that the program prints for its sum, or EOverflow. Run
// once on x86-64, where every sum and every text is checked against the x87
// unit computing the same steps in long double; the table then holds the
// bytes that every other processor must print (cross_cpu_table_test.cpp).
//
// usage: record_cross_cpu_table OUTPUT_FILE [X87_LIMIT]
//
// With X87_LIMIT, sums of more terms are not checked against the x87 unit
// (the full check takes hours of x87 loops); their texts are the program's.
//
// The pairs come from a fixed seed, so a new recording gives the same file.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "arithmetic/extended.h"
#include "dialogue/power_sum.h"
#include "errors/errors.h"
#include "fast_sum/power_sum_fast.h"
#include "fuzz/x87_number_text.h"
#include "tests/cross_cpu/table.h"
#include "tests/support/known_sums.h"
#include "tests/support/oracle.h"
#include "text/number_text.h"

namespace powersum::cross_cpu {
namespace {

using Random = std::mt19937_64;
using Outcome = std::optional<double>;  // nullopt: overflow

constexpr std::int32_t kLargestN = 2147483647;
// The magnitude pairs keep n this small, so that they stay cheap anywhere.
constexpr double kMagnitudeLargestN = 1 << 14;
constexpr int kPairsPerMagnitude = 5;
// Where a longest sum can be resumed: its exact sum here is recorded too.
constexpr std::int32_t kCheckpoint = kLargestN - (1 << 22);

// --- The x87 reference: the term-by-term rule in long double.

Outcome X87PowerOf(double base, std::int32_t exponent) {
  double result = 1.0;
  double power = base;
  for (;;) {
    if (exponent % 2 != 0) {
      const StoredDouble product = testing::X87MultiplyDoubles(result, power);
      if (product.overflow) return std::nullopt;
      result = product.value;
    }
    exponent /= 2;
    if (exponent == 0) return result;
    const StoredDouble square = testing::X87MultiplyDoubles(power, power);
    if (square.overflow) return std::nullopt;
    power = square.value;
  }
}

// The sums of exponent m up to each of `limits` (ascending, positive), in
// one pass; with `find_edge` it goes on to the first n whose sum overflows
// (0 when none up to kLargestN), records the sums up to it and the one
// before it, and returns it.
std::int64_t X87Sums(std::int32_t m, const std::vector<std::int32_t>& limits, bool find_edge,
                     std::map<std::int32_t, Outcome>& sums) {
  double sum = 0.0;
  std::size_t next = 0;
  const std::int64_t last = find_edge ? kLargestN : (limits.empty() ? 0 : limits.back());
  for (std::int64_t k = 1; k <= last; ++k) {
    const Outcome term = X87PowerOf(static_cast<double>(k), m);
    const StoredDouble added = term ? testing::X87AddDoubles(*term, sum) : StoredDouble{0, true};
    if (added.overflow) {
      for (; next < limits.size(); ++next) sums[limits[next]] = std::nullopt;
      if (find_edge) {
        sums[static_cast<std::int32_t>(k - 1)] = sum;
        sums[static_cast<std::int32_t>(k)] = std::nullopt;
      }
      return k;
    }
    sum = added.value;
    for (; next < limits.size() && limits[next] == k; ++next) sums[limits[next]] = sum;
  }
  return 0;
}

// --- The pairs.

std::int64_t LogUniform(Random& random, double low, double high) {
  const double x = std::uniform_real_distribution<double>(std::log(low), std::log(high))(random);
  return std::llround(std::exp(x));
}

std::vector<Pair> ChoosePairs() {
  std::vector<Pair> pairs;
  std::set<std::pair<std::int32_t, std::int32_t>> taken;
  const auto add = [&](const char* kind, std::int64_t m, std::int64_t n) {
    if (taken.insert({static_cast<std::int32_t>(m), static_cast<std::int32_t>(n)}).second) {
      pairs.push_back({kind, static_cast<std::int32_t>(m), static_cast<std::int32_t>(n), ""});
    }
  };
  Random random(20261216);

  // Very short sums of telling exponents: empty sums, 1 for any m, the
  // first powers past the double range.
  for (std::int64_t m :
       {1,  2,   3,   4,   5,    7,    8,    10,   31,   32,   33,    63,         64,
        65, 127, 128, 600, 1000, 1022, 1023, 1024, 1025, 2047, 65536, 2147483646, 2147483647}) {
    for (std::int64_t n : {-2147483648LL, -4LL, -1LL, 0LL, 1LL, 2LL, 3LL, 4LL}) add("tiny", m, n);
  }

  // Every magnitude of the result: for each binary exponent e of 0 …
  // 1024 (the last one beyond the double range), pairs whose sum n^(m+1) /
  // (m+1) lies near 2^e, with n spread over its orders of magnitude.
  for (int e = 0; e <= 1024; ++e) {
    int made = 0;
    for (int attempt = 0; made < kPairsPerMagnitude && attempt < 1000; ++attempt) {
      const std::int64_t n = LogUniform(random, 2, kMagnitudeLargestN);
      const double bits = std::log2(static_cast<double>(n));
      std::int64_t m = std::llround((e + std::log2(e / bits + 1)) / bits) - 1;
      if (m < 1) continue;
      const std::size_t before = pairs.size();
      add("magnitude", m, n);
      made += pairs.size() > before ? 1 : 0;
    }
    // Sums too small for two terms of any exponent: n alone.
    if (made == 0) add("magnitude", 1, std::llround(std::sqrt(std::ldexp(2.0, e))));
  }

  // Long sums of small exponents, one n spread over 2^20 … 2^31 per m, and
  // the longest sum there is for a few.
  for (std::int64_t m = 1; m <= 32; ++m) {
    add("large", m, LogUniform(random, 1 << 20, kLargestN - 1));
  }
  for (std::int64_t m : {1, 2, 3, 32}) {
    add("longest", m, kLargestN);
    add("checkpoint", m, kCheckpoint);
  }

  // The overflow edge: the longest sum that stays in range and the first
  // that overflows, for m = 33 … 64 (edges from 1.3 * 10^9 down to 6 * 10^4
  // terms) and some exponents beyond. n = 0 marks "find the edge".
  for (std::int64_t m = 33; m <= 64; ++m) add("edge", m, 0);
  for (std::int64_t m : {65, 80, 100, 127, 128, 200, 300, 500, 700, 1000, 1022, 1023}) {
    add("edge", m, 0);
  }

  // The known sums (those of the kinds above already taken).
  for (const testing::KnownSum& known : testing::kKnownSums) add("example", known.m, known.n);
  return pairs;
}

// --- Recording.

std::string ProgramText(std::int32_t m, std::int32_t n) {
  try {
    const RealText text = FormatReal(SumOfPowers(m, n));
    return std::string(text.bytes, text.size);
  } catch (const EOverflow&) {
    return std::string(kOverflowText);
  }
}

std::string ReferenceText(const Outcome& outcome) {
  return outcome ? fuzz::X87NumberText(*outcome) : std::string(kOverflowText);
}

// The first n whose sum overflows, by the program: the fast sum stops a few
// steps short of it, the rule finds it from there. 0 when there is none.
std::int64_t ProgramEdge(std::int32_t m) {
  const SumProgress progress = SumOfPowersFast(m, kLargestN);
  double sum = progress.sum;
  for (std::int64_t k = progress.next_term; k <= kLargestN; ++k) {
    try {
      const StoredDouble added = AddDoubles(PowerOf(static_cast<double>(k), m), sum);
      if (added.overflow) return k;
      sum = added.value;
    } catch (const EOverflow&) {
      return k;
    }
  }
  return 0;
}

int Record(const char* output_path, std::int64_t x87_limit) {
  if (testing::X87PrecisionControl() != 3) {
    std::fprintf(stderr, "the x87 unit does not round to 64 bits here\n");
    return 1;
  }
  const std::vector<Pair> pairs = ChoosePairs();

  // The edge pairs become the two sides of the edge.
  std::vector<Pair> recorded;
  for (const Pair& pair : pairs) {
    if (pair.kind != "edge") {
      recorded.push_back(pair);
      continue;
    }
    const std::int64_t edge = ProgramEdge(pair.m);
    if (edge < 2) {
      std::fprintf(stderr, "no overflow edge for m = %d\n", pair.m);
      return 1;
    }
    recorded.push_back({"edge", pair.m, static_cast<std::int32_t>(edge - 1), ""});
    recorded.push_back({"edge", pair.m, static_cast<std::int32_t>(edge), ""});
  }

  // One x87 pass per exponent over its limits up to x87_limit, on two
  // threads.
  std::map<std::int32_t, std::vector<std::int32_t>> limits;
  for (const Pair& pair : recorded) {
    if (pair.n > 0 && pair.n <= x87_limit) limits[pair.m].push_back(pair.n);
  }
  std::vector<std::int32_t> exponents;
  std::map<std::int32_t, std::map<std::int32_t, Outcome>> reference;
  for (auto& [m, list] : limits) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    exponents.push_back(m);
    reference[m];
  }
  std::atomic<std::size_t> next_exponent{0};
  const auto work = [&] {
    for (std::size_t i; (i = next_exponent++) < exponents.size();) {
      const std::int32_t m = exponents[i];
      X87Sums(m, limits[m], false, reference[m]);
    }
  };
  std::thread helper(work);
  work();
  helper.join();

  int mismatches = 0;
  std::set<int> decimal_magnitudes;
  int unchecked = 0;
  for (Pair& pair : recorded) {
    if (pair.n > x87_limit) {
      // Beyond the x87 limit of this recording: the program's own result.
      ++unchecked;
      pair.text = pair.kind == "checkpoint"
                      ? testing::HexBits(std::bit_cast<std::uint64_t>(SumOfPowers(pair.m, pair.n)))
                      : ProgramText(pair.m, pair.n);
      continue;
    }
    const Outcome expected = pair.n <= 0 ? Outcome(0.0) : reference[pair.m].at(pair.n);
    if (pair.kind == "checkpoint") {
      // The exact sum itself, as the bits of its double.
      const double sum = SumOfPowers(pair.m, pair.n);
      if (!expected ||
          std::bit_cast<std::uint64_t>(sum) != std::bit_cast<std::uint64_t>(*expected)) {
        std::fprintf(stderr, "checkpoint m = %d differs from the x87 unit's\n", pair.m);
        ++mismatches;
      }
      pair.text = testing::HexBits(std::bit_cast<std::uint64_t>(sum));
      continue;
    }
    pair.text = ProgramText(pair.m, pair.n);
    const std::string reference_text = ReferenceText(expected);
    if (pair.text != reference_text) {
      std::fprintf(stderr, "m = %d, n = %d: program \"%s\", x87 unit \"%s\"\n", pair.m, pair.n,
                   pair.text.c_str(), reference_text.c_str());
      ++mismatches;
    }
    if (expected && *expected >= 1) {
      decimal_magnitudes.insert(static_cast<int>(std::floor(std::log10(*expected))));
    }
  }
  if (mismatches != 0) return 1;
  // Every decimal order of magnitude a sum can have, 10^0 … 10^308.
  for (int magnitude = 0; magnitude <= 308; ++magnitude) {
    if (!decimal_magnitudes.count(magnitude)) {
      std::fprintf(stderr, "no sum of the magnitude 10^%d\n", magnitude);
      return 1;
    }
  }

  std::ofstream out(output_path, std::ios::binary);
  out << kTableHeader;
  for (const Pair& pair : recorded) out << FormatLine(pair) << '\n';
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", output_path);
    return 1;
  }
  std::printf("%zu pairs, %zu the same as the x87 unit's, %d beyond n = %lld unchecked\n",
              recorded.size(), recorded.size() - unchecked, unchecked,
              static_cast<long long>(x87_limit));
  return 0;
}

}  // namespace
}  // namespace powersum::cross_cpu

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: record_cross_cpu_table OUTPUT_FILE [X87_LIMIT]\n");
    return 2;
  }
  return powersum::cross_cpu::Record(argv[1], argc == 3 ? std::atoll(argv[2]) : 2147483647);
}
