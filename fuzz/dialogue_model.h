// What the whole dialogue must write for a given input, worked out apart
// from the console: the input rules are read afresh here (blanks, a token
// of at most 32 bytes, the rest of the line up to CR or CR LF, Ctrl+Z as
// the end), tokens by the fuzzers' own token reading, and every sum by the
// term-by-term rule.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dialogue/texts.h"
#include "errors/errors.h"
#include "fuzz/token_reference.h"
#include "tests/support/sequential_sum.h"
#include "text/number_text.h"

namespace powersum::fuzz {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kControlZ = '\x1A';
constexpr std::size_t kLongestToken = 32;

inline bool IsBlankByte(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The input as the dialogue can see it: nothing behind the first Ctrl+Z.
inline std::string_view VisibleInput(std::string_view input) {
  return input.substr(0, input.find(kControlZ));
}

// Every token an input statement could take: the first 32 bytes of each
// run of token bytes (a statement's reading always starts behind a blank
// or at the start).
template <typename Visit>
void ForEachPossibleToken(std::string_view input, Visit visit) {
  const std::string_view visible = VisibleInput(input);
  std::size_t position = 0;
  while (position < visible.size()) {
    if (IsBlankByte(visible[position])) {
      ++position;
      continue;
    }
    const std::size_t start = position;
    while (position < visible.size() && !IsBlankByte(visible[position])) ++position;
    visit(visible.substr(start, std::min(position - start, kLongestToken)));
  }
}

// How many terms a sum with exponent m and limit n can take before a term
// overflows, give or take one.
inline double TermsBeforeOverflow(std::int32_t m, std::int32_t n) {
  const double largest_base = std::exp2(1024.0 / m);
  return std::min(static_cast<double>(n), largest_base + 2);
}

// True when no pair of tokens (exponent first, limit later) could ask for
// a sum of more than `most_terms` terms; keeps every run of the fuzzer short.
inline bool SumsStaySmall(std::string_view input, double most_terms) {
  std::optional<std::int32_t> smallest_exponent;
  bool small = true;
  ForEachPossibleToken(input, [&](std::string_view token) {
    const std::optional<std::int32_t> value = ReferenceTokenValue(token);
    if (!value || *value < 1) return;
    if (smallest_exponent && TermsBeforeOverflow(*smallest_exponent, *value) > most_terms) {
      small = false;
    }
    if (!smallest_exponent || *value < *smallest_exponent) smallest_exponent = *value;
  });
  return small;
}

enum class Ending { kNormal, kInvalidNumber, kOverflow };

struct ExpectedRun {
  std::string transcript;  // everything before a report
  Ending ending = Ending::kNormal;
};

class DialogueModel {
 public:
  explicit DialogueModel(std::string_view input) : input_(VisibleInput(input)) {}

  ExpectedRun Run() {
    ExpectedRun run;
    std::string& out = run.transcript;
    out.append(texts::kTitle).append("\r\n");
    while (true) {
      out.append("\r\n").append(texts::kExponentPrompt);
      const std::optional<std::int32_t> m = ReadStatement();
      if (!m) return Ended(run, Ending::kInvalidNumber);
      if (*m <= 0) return run;
      out.append(texts::kLimitPrompt);
      const std::optional<std::int32_t> n = ReadStatement();
      if (!n) return Ended(run, Ending::kInvalidNumber);
      const std::optional<double> sum = testing::SequentialSum(*m, *n);
      if (!sum) return Ended(run, Ending::kOverflow);
      const RealText text = FormatReal(*sum);
      out.append(texts::kResultHead).append(std::to_string(*m));
      out.append(texts::kResultMiddle).append(std::to_string(*n));
      out.append(texts::kResultTail).append(text.bytes, text.size).append("\r\n");
    }
  }

 private:
  static ExpectedRun Ended(ExpectedRun& run, Ending ending) {
    run.ending = ending;
    return run;
  }

  // One input statement: the integer, or nothing for an invalid token.
  std::optional<std::int32_t> ReadStatement() {
    while (position_ < input_.size() && IsBlankByte(input_[position_])) ++position_;
    std::optional<std::int32_t> value = 0;  // the end of input reads as 0
    if (position_ < input_.size()) {
      const std::size_t start = position_;
      while (position_ < input_.size() && position_ - start < kLongestToken &&
             !IsBlankByte(input_[position_])) {
        ++position_;
      }
      value = ReferenceTokenValue(input_.substr(start, position_ - start));
    }
    // The rest of the line, through its CR and an LF right behind it.
    while (position_ < input_.size()) {
      if (input_[position_++] != kCarriageReturn) continue;
      if (position_ < input_.size() && input_[position_] == kLineFeed) ++position_;
      break;
    }
    return value;
  }

  std::string_view input_;
  std::size_t position_ = 0;
};

}  // namespace powersum::fuzz
