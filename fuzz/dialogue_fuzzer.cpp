// The whole dialogue driven by arbitrary input bytes through the tests'
// in-memory platform layer (tests/support/fake_io.h), with the program
// frame's end and report path emulated (the real ones end the process).
//
// Input: four option bytes, then standard input.
//   0: bit 0 console output (else a file); bits 1-2 the read plan; bit 3 a
//      read fails; bit 4 a write fails; bits 5-7 which error number
//   1: which read fails   2: which write fails   3: the seed of scattered reads
//
// Checked on every run: without a failure the bytes written are exactly the
// model's (title, prompts, every result line with the term-by-term sum,
// then the report of the error the model names) and the run ends as the
// model says; with a failure the bytes before it are a prefix of that, and
// the run ends with the report of the failure's code. Blocks on a file are
// 128 bytes but the last; nothing but the program's own errors is raised.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "dialogue/dialogue.h"
#include "errors/errors.h"
#include "frame/report.h"
#include "fuzz/dialogue_model.h"
#include "tests/support/bound_console.h"
#include "tests/support/fake_io.h"
#include "tests/support/report_text.h"

namespace {

using powersum::fuzz::Ending;
using powersum::testing::FakeStandardIo;
using Kind = FakeStandardIo::Call::Kind;

// Longer sums make each run slow and add nothing the sum's own tests lack.
constexpr double kMostTerms = 100;

// The error numbers a failure delivers: the common ones, one that equals a
// message row, the invalid-number code itself and the largest.
constexpr int kErrorNumbers[] = {5, 28, 32, 13, 2, 106, 100, 2147483647};

constexpr std::string_view kModuleName = "powersum";

// The result code of a token that is no valid integer.
constexpr std::int32_t kNotANumber = 106;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string ReportLine(const powersum::Exception& error) {
  return powersum::testing::ComposeErrorReport(error.ClassName(), kModuleName, 0, error.Message()) +
         "\r\n";
}

std::string ExpectedReportLine(Ending ending) {
  if (ending == Ending::kOverflow) return ReportLine(powersum::MakeOverflowError());
  return ReportLine(powersum::BuildInOutError(kNotANumber));
}

// How the input is cut into the pieces that single reads deliver.
enum class ReadPlan {
  kWhole,      // as much as the reader asks for
  kByteWise,   // one byte per read
  kScattered,  // pseudo-random sizes from 1 to what is asked for
  kTypedLines  // up to and including each LF, as a console hands over lines
};

// The pieces in which reads of the console's 128-byte buffer deliver
// `input` under `plan`.
std::vector<std::string_view> CutIntoReads(std::string_view input, ReadPlan plan,
                                           std::uint32_t seed) {
  constexpr std::size_t kCapacity = 128;
  std::uint32_t random = seed | 1u;
  std::vector<std::string_view> pieces;
  while (!input.empty()) {
    std::size_t size = kCapacity;
    switch (plan) {
      case ReadPlan::kWhole:
        break;
      case ReadPlan::kByteWise:
        size = 1;
        break;
      case ReadPlan::kScattered:
        random ^= random << 13;
        random ^= random >> 17;
        random ^= random << 5;
        size = 1 + random % kCapacity;
        break;
      case ReadPlan::kTypedLines:
        size = std::min(kCapacity, input.find('\n') + 1);  // npos + 1 is 0
        if (size == 0) size = kCapacity;
        break;
    }
    pieces.push_back(input.substr(0, size));
    input.remove_prefix(pieces.back().size());
  }
  return pieces;
}

bool AnyFailed(const FakeStandardIo& io, Kind kind) {
  for (const FakeStandardIo::Call& call : io.Calls()) {
    if (call.kind == kind && call.error != 0) return true;
  }
  return false;
}

// How the run ended, as the frame would see it.
struct Outcome {
  int exit_status = 0;
  std::string class_name;
  std::int32_t result_code = 0;
  std::size_t writes_before_report = 0;
};

// RunDialogue, then the frame's report (as one output statement) and its end.
Outcome RunWholeDialogue(FakeStandardIo& io) {
  powersum::BindConsole(io);
  Outcome outcome;
  std::string report;
  try {
    powersum::RunDialogue();
  } catch (const powersum::EInOutError& error) {
    outcome = {1, std::string(error.ClassName()), error.ResultCode()};
    report = ReportLine(error);
  } catch (const powersum::Exception& error) {
    outcome = {1, std::string(error.ClassName()), 0};
    report = ReportLine(error);
  }
  outcome.writes_before_report = io.CountOf(Kind::kWrite);
  if (outcome.exit_status != 0) {
    Check(powersum::PendingResult() == 0);
    report.resize(report.size() - 2);
    powersum::WriteText(report);
    powersum::WriteLineEnd();
    powersum::EndOutputStatement();
    try {
      powersum::CheckResult();  // a failure here is the report's own, not raised again
    } catch (const powersum::EInOutError&) {
    }
  }
  powersum::CloseInput();
  powersum::CloseConsole();
  powersum::testing::UnbindConsole();  // `io` ends with this input
  return outcome;
}

void CheckBlocks(const FakeStandardIo& io, bool on_file) {
  const std::vector<std::string> writes = io.Writes();
  for (std::size_t i = 0; i < writes.size(); ++i) {
    Check(!writes[i].empty() && writes[i].size() <= 128);
    if (on_file && i + 1 < writes.size()) Check(writes[i].size() == 128);
  }
}

void CheckEndingMatches(const Outcome& outcome, Ending ending) {
  switch (ending) {
    case Ending::kNormal:
      Check(outcome.exit_status == 0);
      break;
    case Ending::kInvalidNumber:
      Check(outcome.exit_status == 1 && outcome.class_name == "EInOutError" &&
            outcome.result_code == kNotANumber);
      break;
    case Ending::kOverflow:
      Check(outcome.exit_status == 1 && outcome.class_name == "EOverflow");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return -1;
  const std::uint8_t flags = data[0];
  const auto output_kind = (flags & 1) != 0 ? powersum::platform::OutputKind::kCharacterDevice
                                            : powersum::platform::OutputKind::kFileOrPipe;
  const auto read_plan = static_cast<ReadPlan>((flags >> 1) & 3);
  const int error_number = kErrorNumbers[flags >> 5];
  const bool read_fails = (flags & 8) != 0;
  const bool write_fails = (flags & 16) != 0;
  const std::size_t failing_read = data[1];
  const std::size_t failing_write = data[2];
  const std::uint32_t seed = data[3];
  const std::string_view input(reinterpret_cast<const char*>(data + 4), size - 4);

  if (!powersum::fuzz::SumsStaySmall(input, kMostTerms)) return -1;
  const powersum::fuzz::ExpectedRun expected = powersum::fuzz::DialogueModel(input).Run();
  const std::string expected_output =
      expected.transcript +
      (expected.ending == Ending::kNormal ? std::string() : ExpectedReportLine(expected.ending));

  // Read call number `failing_read` fails, without taking any input; the
  // stream reads no more after the end of the input, so a later one never
  // comes.
  FakeStandardIo io;
  io.SetOutputKind(output_kind);
  const std::vector<std::string_view> pieces = CutIntoReads(input, read_plan, seed);
  for (std::size_t i = 0; i <= pieces.size(); ++i) {
    if (read_fails && i == failing_read) io.QueueReadFailure(error_number);
    if (i < pieces.size()) io.QueueInput(std::string(pieces[i]));
  }
  if (write_fails) io.FailWrite(failing_write, error_number);

  const Outcome outcome = RunWholeDialogue(io);
  const std::string written = io.Written();
  CheckBlocks(io, output_kind == powersum::platform::OutputKind::kFileOrPipe);

  if (AnyFailed(io, Kind::kRead)) {
    // That input statement fails with the read's code, or with 106 when the
    // token cut short by the failure is no integer.
    Check(outcome.exit_status == 1 && outcome.class_name == "EInOutError");
    Check(outcome.result_code == error_number || outcome.result_code == kNotANumber);
    const std::string report = ReportLine(powersum::BuildInOutError(outcome.result_code));
    if (!AnyFailed(io, Kind::kWrite)) {
      Check(EndsWith(written, report));
      const std::string_view before(written.data(), written.size() - report.size());
      Check(StartsWith(expected.transcript, before));
      Check(EndsWith(before, powersum::texts::kExponentPrompt) ||
            EndsWith(before, powersum::texts::kLimitPrompt));
    }
    return 0;
  }

  if (!AnyFailed(io, Kind::kWrite)) {
    Check(written == expected_output);
    CheckEndingMatches(outcome, expected.ending);
    return 0;
  }

  // Everything handed to the system up to the failed write, that one
  // included, is the start of the expected output.
  std::string handed_over;
  const std::vector<std::string> writes = io.Writes();
  for (std::size_t i = 0; i <= failing_write; ++i) handed_over += writes[i];
  Check(StartsWith(expected_output, handed_over));
  if (failing_write < outcome.writes_before_report) {
    // The dialogue's own statement failed: its code is reported.
    Check(outcome.exit_status == 1 && outcome.class_name == "EInOutError" &&
          outcome.result_code == error_number);
    Check(EndsWith(written, ReportLine(powersum::BuildInOutError(error_number))));
  } else {
    // The report or the last write-out failed: the run ends as it would have.
    CheckEndingMatches(outcome, expected.ending);
  }
  return 0;
}
