// The cross-CPU table (table.txt): sums of every magnitude, long sums, both
// sides of the overflow edge, recorded once on x86-64 and checked there
// against the x87 unit. Every processor must give every text byte for byte,
// in the process and through the whole program.
//
// POWERSUM_CROSS_TABLE_TERMS, when set, bounds the terms that each kind of
// pair spends beyond its short sums (for emulated processors): every kind
// still runs, its cheapest long pairs first. The longest sums, to n =
// 2147483647, then start from their checkpoint near the end, the exact sum
// recorded there.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "arithmetic/extended.h"
#include "dialogue/power_sum.h"
#include "errors/errors.h"
#include "fast_sum/sum_engine.h"
#include "fast_sum/sum_kernel_select.h"
#include "frame/program.h"
#include "tests/cross_cpu/table.h"
#include "tests/support/hex.h"
#include "tests/support/run_program.h"
#include "text/number_text.h"

namespace powersum::cross_cpu {
namespace {

using testing::FromHex;

// Every pair up to this n runs everywhere, also through the whole program.
constexpr std::int32_t kShortSum = 1 << 14;

const std::vector<Pair>& Table() {
  static const std::vector<Pair> pairs = [] {
    std::vector<Pair> read;
    std::ifstream in(POWERSUM_CROSS_TABLE, std::ios::binary);
    std::string bad_line;
    if (!in || !ReadTable(in, read, bad_line)) {
      ADD_FAILURE() << "cannot read " << POWERSUM_CROSS_TABLE << ": " << bad_line;
    }
    return read;
  }();
  return pairs;
}

// Terms each kind may spend on its long pairs; 0 for no bound.
std::int64_t TermBudget() {
  const char* text = std::getenv("POWERSUM_CROSS_TABLE_TERMS");
  return text && *text ? std::strtoll(text, nullptr, 10) : 0;
}

// The pairs to run: all short ones, and of the long ones of each kind the
// cheapest that fit the budget, at least one (both sides of an edge count
// as one). Checkpoints are no pairs.
std::vector<Pair> Selection() {
  const std::int64_t budget = TermBudget();
  std::vector<Pair> chosen;
  std::map<std::string, std::vector<std::vector<Pair>>> long_groups;
  for (const Pair& pair : Table()) {
    if (pair.kind == "checkpoint") continue;
    if (budget == 0 || pair.n <= kShortSum) {
      chosen.push_back(pair);
      continue;
    }
    auto& groups = long_groups[pair.kind];
    if (pair.kind == "edge" && !groups.empty() && groups.back().back().m == pair.m) {
      groups.back().push_back(pair);
    } else {
      groups.push_back({pair});
    }
  }
  for (auto& [kind, groups] : long_groups) {
    const auto cost = [](const std::vector<Pair>& group) {
      std::int64_t terms = 0;
      for (const Pair& pair : group) terms += pair.n;
      return terms;
    };
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const auto& a, const auto& b) { return cost(a) < cost(b); });
    std::int64_t spent = 0;
    for (const auto& group : groups) {
      if (spent > 0 && spent + cost(group) > budget) break;
      spent += cost(group);
      chosen.insert(chosen.end(), group.begin(), group.end());
    }
  }
  return chosen;
}

// The checkpoint of each longest sum: the exact sum at some n close to it.
struct Checkpoint {
  std::int32_t n = 0;
  double sum = 0;
};

std::map<std::int32_t, Checkpoint> Checkpoints() {
  std::map<std::int32_t, Checkpoint> checkpoints;
  for (const Pair& pair : Table()) {
    if (pair.kind != "checkpoint") continue;
    checkpoints[pair.m] = {pair.n, std::bit_cast<double>(std::stoull(pair.text, nullptr, 16))};
  }
  return checkpoints;
}

std::string Text(double sum) {
  const RealText text = FormatReal(sum);
  return std::string(text.bytes, text.size);
}

std::string SumText(std::int32_t m, std::int32_t n) {
  try {
    return Text(SumOfPowers(m, n));
  } catch (const EOverflow&) {
    return std::string(kOverflowText);
  }
}

// The sum from a checkpoint on: the fast engine to a little before n, and
// the rule term by term for the rest.
std::string SumTextFrom(const Checkpoint& checkpoint, std::int32_t m, std::int32_t n) {
  const fast_sum::SumEngine engine(fast_sum::DefaultKernel(), m, fast_sum::kMaxLaneLength);
  fast_sum::SumState state{checkpoint.n, checkpoint.sum};
  if (!engine.Advance(state, n - 4096)) return "no overflow expected";
  double sum = state.sum;
  for (std::int64_t k = state.last_term + 1; k <= n; ++k) {
    const StoredDouble added = AddDoubles(PowerOf(static_cast<double>(k), m), sum);
    if (added.overflow) return std::string(kOverflowText);
    sum = added.value;
  }
  return Text(sum);
}

TEST(CrossCpuTable, EveryKindOfPairIsThere) {
  std::map<std::string, int> kinds;
  for (const Pair& pair : Selection()) ++kinds[pair.kind];
  for (const char* kind : {"tiny", "magnitude", "large", "longest", "edge", "example"}) {
    EXPECT_GT(kinds[kind], 0) << kind;
  }
}

#if defined(__i386__)
// 32-bit x86: the sums run under the program's own x87 control word (set by
// ResetFloatingPoint), whose overflow, zero-divide and invalid-operation
// traps are unmasked. An emulator need not deliver such a trap, but the
// unit's status word shows it: the flag of an unmasked exception, with the
// error-summary bit, is what the processor traps on at its next x87 step.
class UnderTheRunsControlWord {
 public:
  UnderTheRunsControlWord() { ResetFloatingPoint(); }
  ~UnderTheRunsControlWord() { __asm__ volatile("fninit"); }  // the C library's own setting
  UnderTheRunsControlWord(const UnderTheRunsControlWord&) = delete;
  UnderTheRunsControlWord& operator=(const UnderTheRunsControlWord&) = delete;

  // Invalid operation, zero divide, overflow and the error summary, cleared
  // once read.
  static unsigned TrapFlags() {
    std::uint16_t status = 0;
    __asm__ volatile("fnstsw %0\n\tfnclex" : "=m"(status));
    return status & 0x8Du;
  }
};
#else
struct UnderTheRunsControlWord {
  static unsigned TrapFlags() { return 0; }
};
#endif

TEST(CrossCpuTable, EverySumHasTheRecordedText) {
  const std::map<std::int32_t, Checkpoint> checkpoints = Checkpoints();
  const std::vector<Pair> selection = Selection();
  const bool bounded = TermBudget() != 0;
  const UnderTheRunsControlWord control_word;
  for (const Pair& pair : selection) {
    const auto checkpoint = checkpoints.find(pair.m);
    const bool resume = bounded && pair.kind == "longest" && checkpoint != checkpoints.end();
    const std::string text =
        resume ? SumTextFrom(checkpoint->second, pair.m, pair.n) : SumText(pair.m, pair.n);
    const unsigned trap_flags = control_word.TrapFlags();
    EXPECT_EQ(text, pair.text) << pair.kind << " m = " << pair.m << ", n = " << pair.n
                               << (resume ? " (from its checkpoint)" : "");
    EXPECT_EQ(trap_flags, 0u) << "an x87 trap in " << pair.kind << " m = " << pair.m
                              << ", n = " << pair.n;
  }
}

// --- The whole program: every short pair, typed in as a session.

const std::string kTitle = FromHex(
    "97 DD 8F E6 82 CC 98 61 81 40 83 B0 82 8B 5E 6D 81 69 82 8B 3D 82 50 81 60 20 6E 81 6A");
const std::string kExponentPrompt = FromHex(
    "89 BD 8F E6 82 CC 98 61 20 28 30 20 82 F0 93 FC 82 EA 82 E9 82 C6 8F 49 97 B9 29 20 5B 82 8D "
    "5D 20 3F 20");
const std::string kLimitPrompt =
    FromHex("82 50 82 A9 82 E7 82 A2 82 AD 82 C2 82 DC 82 C5 82 CC 98 61 20 5B 82 8E 5D 20 3F 20");
const std::string kResultHead = FromHex("83 B0 82 8B 5E");
const std::string kResultMiddle = FromHex("81 69 82 8B 81 81 82 50 81 60");
const std::string kResultTail = FromHex("81 6A 81 81 20");
const std::string kOverflowReportHead =
    "EOverflow" + FromHex("82 AA 83 82 83 57 83 85 81 5B 83 8B 20");
const std::string kOverflowReportTail = FromHex(
    "20 82 C5 94 AD 90 B6 82 B5 82 DC 82 B5 82 BD 81 42 0A 95 82 93 AE 8F AC 90 94 93 5F "
    "90 94 82 CC 83 49 81 5B 83 6F 81 5B 83 74 83 8D 81 5B 2E 0D 0A");

// One session: the pairs in order; an overflow, if any, only as the last.
void ExpectSession(const std::vector<Pair>& pairs) {
  std::string input;
  std::string expected = kTitle + "\r\n\r\n" + kExponentPrompt;
  bool overflows = false;
  for (const Pair& pair : pairs) {
    const std::string m = std::to_string(pair.m);
    const std::string n = std::to_string(pair.n);
    input += m + "\r\n" + n + "\r\n";
    expected += kLimitPrompt;
    if (pair.text == kOverflowText) {
      overflows = true;
      break;
    }
    expected += kResultHead + m + kResultMiddle + n + kResultTail + pair.text + "\r\n\r\n" +
                kExponentPrompt;
  }
  input += "0\r\n";
  testing::RunOptions options;
  options.timeout_seconds = 600;
  const testing::RunResult run = testing::RunPowersum(input, options);
  EXPECT_EQ(run.exit_status, overflows ? 1 : 0);
  EXPECT_EQ(run.signal, 0);
  if (!overflows) {
    EXPECT_EQ(run.out, expected);
    return;
  }
  // The report: its module name and address digits depend on the build.
  const std::string module = testing::PowersumPath().substr(testing::PowersumPath().rfind('/') + 1);
  const std::string report_head = kOverflowReportHead + module + FromHex("20 82 CC 20");
  ASSERT_EQ(run.out.size(), expected.size() + report_head.size() + 8 + kOverflowReportTail.size());
  EXPECT_EQ(run.out.substr(0, expected.size() + report_head.size()), expected + report_head);
  EXPECT_EQ(run.out.substr(run.out.size() - kOverflowReportTail.size()), kOverflowReportTail);
}

// Under a term budget (an emulator) the program is typed the pairs up to
// n = 2^10 and every short one that overflows; the sums between are the
// same code as in the process, where every pair runs.
TEST(CrossCpuTable, TheProgramPrintsEveryShortPairTheSame) {
  const std::int32_t longest_typed = TermBudget() != 0 ? 1 << 10 : kShortSum;
  std::vector<Pair> session;
  for (const Pair& pair : Table()) {
    if (pair.kind == "checkpoint" || pair.n > kShortSum) continue;
    if (pair.n > longest_typed && pair.text != kOverflowText) continue;
    session.push_back(pair);
    // An exponent of 0 or below would end the session early.
    if (pair.m <= 0) session.pop_back();
    if (pair.text == kOverflowText) {
      SCOPED_TRACE(pair.kind + " m = " + std::to_string(pair.m) +
                   ", n = " + std::to_string(pair.n));
      ExpectSession(session);
      session.clear();
    }
  }
  if (!session.empty()) ExpectSession(session);
}

}  // namespace
}  // namespace powersum::cross_cpu
