// The whole program, run as a process with byte-exact input, against the
// byte-exact output and exit status of its dialogue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/dialogue_bytes.h"
#include "tests/support/run_program.h"

namespace powersum {
namespace {

using testing::InputMode;
using testing::OutputMode;
using testing::RunOptions;
using testing::RunPowersum;
using testing::RunResult;

using namespace testing::dialogue_bytes;

std::string Opening() { return kOpening; }

// What follows the exponent prompt when a cycle completes: the limit prompt,
// the result line, and the next cycle's empty line and exponent prompt.
std::string Cycle(std::string_view m, std::string_view n, std::string_view sum) {
  return kLimitPrompt + ResultLine(m, n, sum) + kLineEnd + kExponentPrompt;
}

RunOptions Through(InputMode input, OutputMode output) {
  RunOptions options;
  options.input = input;
  options.output = output;
  return options;
}

// How standard input and output are redirected.
struct Channels {
  const char* name;
  InputMode input;
  OutputMode output;
};

void PrintTo(const Channels& c, std::ostream* out) { *out << c.name; }

const Channels kChannels[] = {
    {"FileToFile", InputMode::kFile, OutputMode::kFile},
    {"PipeToPipe", InputMode::kPipe, OutputMode::kPipe},
    {"FileToPipe", InputMode::kFile, OutputMode::kPipe},
    {"PipeToFile", InputMode::kPipe, OutputMode::kFile},
};

// --- Runs that end normally.

struct DialogueCase {
  const char* name;
  std::string input;
  std::string output;
};

void PrintTo(const DialogueCase& c, std::ostream* out) { *out << c.name; }

class Dialogue : public ::testing::TestWithParam<std::tuple<DialogueCase, Channels>> {};

TEST_P(Dialogue, WritesExactlyTheDialogueAndEndsWithStatus0) {
  const auto& [dialogue, channels] = GetParam();
  const RunResult run = RunPowersum(dialogue.input, Through(channels.input, channels.output));
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, dialogue.output);
  EXPECT_EQ(run.err, "");
}

// A run that answers m and n once, then 0.
DialogueCase OneSum(const char* name, std::string_view m, std::string_view n,
                    std::string_view sum) {
  return {name, std::string(m) + "\r\n" + std::string(n) + "\r\n0\r\n",
          Opening() + Cycle(m, n, sum)};
}

const DialogueCase kDialogues[] = {
    {"Transcript", "2\r\n10\r\n0\r\n", Opening() + Cycle("2", "10", "385")},
    {"AnswerZero", "0\r\n", Opening()},
    {"NegativeExponentEnds", "-1\r\n5\r\n", Opening()},
    {"EndOfInputAtExponentPrompt", "", Opening()},
    {"EndOfInputAtLimitPrompt", "2\r\n", Opening() + Cycle("2", "0", "0")},
    {"TwoCycles", "1\r\n1\r\n3\r\n2\r\n0\r\n",
     Opening() + Cycle("1", "1", "1") + Cycle("3", "2", "9")},
    OneSum("Sum5050", "1", "100", "5050"),
    OneSum("Sum25502500", "3", "100", "25502500"),
    OneSum("LimitZero", "3", "0", "0"),
    OneSum("NegativeLimit", "2", "-4", "0"),
    OneSum("LargestExponentOfOne", "2147483647", "1", "1"),
    OneSum("ExponentForm600", "600", "2", " 4.1E+0180"),
    OneSum("ExponentForm1023", "1023", "2", " 9.0E+0307"),
    OneSum("TenthPowersTo1000", "10", "1000", "91409924241424278000000000000000"),
    OneSum("TenthPowersTo257", "10", "257", "30000387330228413600000000"),
    OneSum("FifthPowersTo50000", "5", "50000", "2604322919270829570000000000"),
    OneSum("SquaresToAMillion", "2", "1000000", "333333833333127552"),
};

std::string DialogueName(const ::testing::TestParamInfo<Dialogue::ParamType>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Runs, Dialogue,
                         ::testing::Combine(::testing::ValuesIn(kDialogues),
                                            ::testing::ValuesIn(kChannels)),
                         DialogueName);

// The fixed contents of the shortest run.
TEST(DialogueBytes, AnswerZeroLeaves68Bytes) {
  const RunResult run = RunPowersum("0\r\n");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out.size(), 68u);
  EXPECT_EQ(run.out, Opening());
}

// --- Input whose lines end in LF alone.

// The notice names the program by its file name, as the error report does
// (powersum.exe for the Windows build under Wine), and converts the line
// ends in the system's own way.
std::string LoneLineFeedNotice() {
  const std::string name = std::filesystem::path(testing::PowersumPath()).filename().string();
  const bool windows = name.ends_with(".exe");
  return name +
         ": warning: a line of the input ends in LF alone, but lines end at CR (or CR LF), "
         "so everything up to the next CR was skipped as part of that line; convert the line "
         "ends first, e.g. " +
         (windows ? "in PowerShell: Get-Content FILE | " : "sed 's/$/\\r/' FILE | ") + name +
         (windows ? "\r\n" : "\n");
}

struct LineFeedCase {
  const char* name;
  std::string input;
  std::string output;
  bool noticed;
};

void PrintTo(const LineFeedCase& c, std::ostream* out) { *out << c.name; }

class LoneLineFeeds : public ::testing::TestWithParam<std::tuple<LineFeedCase, Channels>> {};

// A lone LF is no line end, and standard output and the status show the
// same run as ever; standard error says so once, the first time a line
// ends that way.
TEST_P(LoneLineFeeds, KeepTheDialogueAndAreNoticedOnceOnStandardError) {
  const auto& [lines, channels] = GetParam();
  const RunResult run = RunPowersum(lines.input, Through(channels.input, channels.output));
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, lines.output);
  EXPECT_EQ(run.err, lines.noticed ? LoneLineFeedNotice() : "");
}

const LineFeedCase kLineFeedCases[] = {
    // The first answer's line runs to the end of the input: m = 2, n = 0.
    {"EveryLine", "2\n10\n0\n", Opening() + Cycle("2", "0", "0"), true},
    {"AfterCrLfLines", "1\r\n3\r\n2\n5\n", Opening() + Cycle("1", "3", "6") + Cycle("2", "0", "0"),
     true},
    // Before the number an LF is a blank like any other: skipped unnoticed.
    {"EmptyLinesBeforeTheNumber", "\n\n0\r\n", Opening(), false},
};

std::string LineFeedName(const ::testing::TestParamInfo<LoneLineFeeds::ParamType>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Runs, LoneLineFeeds,
                         ::testing::Combine(::testing::ValuesIn(kLineFeedCases),
                                            ::testing::ValuesIn(kChannels)),
                         LineFeedName);

// --- Runs that end with the fatal error report.

struct FailingCase {
  const char* name;
  std::string input;
  std::string before_report;  // everything written ahead of the report
};

void PrintTo(const FailingCase& c, std::ostream* out) { *out << c.name; }

class FailingDialogue : public ::testing::TestWithParam<std::tuple<FailingCase, Channels>> {};

TEST_P(FailingDialogue, PendingOutputComesFirstAndTheStatusIs1) {
  const auto& [dialogue, channels] = GetParam();
  const RunResult run = RunPowersum(dialogue.input, Through(channels.input, channels.output));
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 1);
  ASSERT_GE(run.out.size(), dialogue.before_report.size());
  EXPECT_EQ(run.out.substr(0, dialogue.before_report.size()), dialogue.before_report);
  // The report follows; no result line is begun.
  const std::string report = run.out.substr(dialogue.before_report.size());
  EXPECT_FALSE(report.empty());
  EXPECT_EQ(report.find(kResultHead), std::string::npos);
}

const FailingCase kFailures[] = {
    {"InvalidExponent", "12abc\r\n", Opening()},
    {"InvalidLimit", "2\r\n12abc\r\n", Opening() + std::string(kLimitPrompt)},
    {"InvalidAfterASum", "1\r\n2\r\n  12abc\r\n", Opening() + Cycle("1", "2", "3")},
    {"Overflow", "1024\r\n2\r\n", Opening() + std::string(kLimitPrompt)},
    {"OverflowOfTheLargestExponent", "2147483647\r\n2\r\n", Opening() + std::string(kLimitPrompt)},
};

std::string FailingName(const ::testing::TestParamInfo<FailingDialogue::ParamType>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Runs, FailingDialogue,
                         ::testing::Combine(::testing::ValuesIn(kFailures),
                                            ::testing::ValuesIn(kChannels)),
                         FailingName);

// --- Unusual standard handles.

TEST(StandardHandles, DevNullInputIsAnEmptyInput) {
  const RunResult run = RunPowersum("", Through(InputMode::kDevNull, OutputMode::kFile));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, Opening());
}

TEST(StandardHandles, UnreadableInputEndsWithStatus1AfterThePrompt) {
  // Node puts /dev/null in place of a standard descriptor it was started
  // without, before the WebAssembly program (a .js script) begins.
  const bool node = std::filesystem::path(testing::PowersumPath()).extension() == ".js";
  for (InputMode input : {InputMode::kClosed, InputMode::kDirectory}) {
    if (node && input == InputMode::kClosed) continue;
    const RunResult run = RunPowersum("", Through(input, OutputMode::kFile));
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out.substr(0, Opening().size()), Opening());
    EXPECT_GT(run.out.size(), Opening().size());  // the report
  }
}

TEST(StandardHandles, CharacterDeviceOutputRunsTheSame) {
  const RunResult run =
      RunPowersum("2\r\n10\r\n0\r\n", Through(InputMode::kFile, OutputMode::kDevNull));
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 0);
}

TEST(StandardHandles, FailureOfTheLastWriteOutIsReported) {
  // Everything fits in one block, which goes out at the end, into a pipe
  // with no reader: the output is lost, so the run fails with the report
  // of the failed write on standard error: the system's code for a pipe
  // whose reader has gone (EPIPE, 32, on Linux; on Windows the pipe is
  // closing, 232, or no longer connected, 233).
  const RunResult run = RunPowersum("0\r\n", Through(InputMode::kFile, OutputMode::kReaderGone));
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err.rfind("EInOutError", 0), 0u) << run.err;
  const bool windows = std::filesystem::path(testing::PowersumPath()).extension() == ".exe";
  std::vector<std::string> tails;
  for (const char* code :
       windows ? std::vector<const char*>{"232", "233"} : std::vector<const char*>{"32"}) {
    tails.push_back(std::string("I/O \x83\x47\x83\x89\x81\x5B (") + code + ").\r\n");
  }
  const std::string tail =
      run.err.substr(run.err.size() - std::min(run.err.size(), tails.front().size()));
  EXPECT_THAT(tails, ::testing::Contains(tail)) << run.err;
}

}  // namespace
}  // namespace powersum
