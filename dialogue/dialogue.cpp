#include "dialogue/dialogue.h"

#include <cstdint>

#include "console/console.h"
#include "dialogue/power_sum.h"
#include "dialogue/texts.h"

namespace powersum {
namespace {

// Each function below is one whole console statement.

void WriteLine(std::string_view text) {
  WriteText(text);
  WriteLineEnd();
  EndOutputStatement();
  CheckResult();
}

void WriteEmptyLine() {
  WriteLineEnd();
  EndOutputStatement();
  CheckResult();
}

void WritePrompt(std::string_view prompt) {
  WriteText(prompt);
  EndOutputStatement();
  CheckResult();
}

std::int32_t ReadAnswer() {
  std::int32_t value = ReadInteger();
  SkipLine();
  CheckResult();
  return value;
}

void WriteResultLine(std::int32_t m, std::int32_t n, double sum) {
  WriteText(texts::kResultHead);
  WriteInteger(m, 0);
  WriteText(texts::kResultMiddle);
  WriteInteger(n, 0);
  WriteText(texts::kResultTail);
  WriteReal(sum);
  WriteLineEnd();
  EndOutputStatement();
  CheckResult();
}

}  // namespace

void RunDialogue() {
  WriteLine(texts::kTitle);
  while (true) {
    WriteEmptyLine();
    WritePrompt(texts::kExponentPrompt);
    const std::int32_t m = ReadAnswer();
    if (m <= 0) return;  // the prompt names 0, but any exponent below 1 ends
    WritePrompt(texts::kLimitPrompt);
    const std::int32_t n = ReadAnswer();
    // The sum is complete before its line begins, so an overflow leaves no
    // part of the line written.
    const double sum = SumOfPowers(m, n);
    WriteResultLine(m, n, sum);
  }
}

}  // namespace powersum
