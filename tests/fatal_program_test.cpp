// Whole runs that end in a fatal error: the built program, and a test-only
// program that puts one deliberate fault inside the same frame. Each run must
// end with its report as the last bytes, exit status 1, no signal and no hang.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/cp932.h"
#include "tests/support/dialogue_bytes.h"
#include "tests/support/hex.h"
#include "tests/support/run_program.h"

namespace powersum {
namespace {

using testing::InputMode;
using testing::OutputMode;
using testing::RunOptions;
using testing::RunResult;

using testing::FromHex;

using testing::dialogue_bytes::kExponentPrompt;
using testing::dialogue_bytes::kLimitPrompt;
using testing::dialogue_bytes::ResultLine;
const std::string& kStart = testing::dialogue_bytes::kOpening;

// The report's fixed pieces.
const std::string kAfterClassName = FromHex("82 AA 83 82 83 57 83 85 81 5B 83 8B 20");
const std::string kAfterModuleName = FromHex("20 82 CC 20");
const std::string kAfterAddress = FromHex("20 82 C5 94 AD 90 B6 82 B5 82 DC 82 B5 82 BD 81 42");

// Second lines: the message and its period.
const std::string kNotANumber =
    FromHex("93 FC 97 CD 92 6C 82 AA 90 94 92 6C 82 C5 82 CD 82 A0 82 E8 82 DC 82 B9 82 F1 2E");
const std::string kFloatOverflow = FromHex(
    "95 82 93 AE 8F AC 90 94 93 5F 90 94 82 CC 83 49 81 5B 83 6F 81 5B 83 74 83 8D 81 5B 2E");

std::string IoFallback(int code) {
  return FromHex("49 2F 4F 20 83 47 83 89 81 5B 20 28") + std::to_string(code) + ").";
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool IsUppercaseHex(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Checks that `text` is exactly `before`, then the report of `class_name` in
// `module` with `second_line` (message and period), then CR LF. Returns the
// report's 8 address digits, which must be uppercase hexadecimal; they are
// the one part a build may change.
std::string ExpectReport(const std::string& text, const std::string& before,
                         std::string_view class_name, const std::string& module,
                         const std::string& second_line) {
  const std::size_t digits_at = before.size() + class_name.size() + kAfterClassName.size() +
                                module.size() + kAfterModuleName.size();
  if (text.size() < digits_at + 8) {
    ADD_FAILURE() << "output too short for a report: " << ::testing::PrintToString(text);
    return "";
  }
  const std::string digits = text.substr(digits_at, 8);
  EXPECT_TRUE(IsUppercaseHex(digits)) << digits;
  std::string masked = text;
  masked.replace(digits_at, 8, "########");
  const std::string expected = before + std::string(class_name) + kAfterClassName + module +
                               kAfterModuleName + "########" + kAfterAddress + "\n" + second_line +
                               "\r\n";
  EXPECT_EQ(masked, expected);
  return digits;
}

void ExpectEndedByReport(const RunResult& run) {
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 1);
}

// --- The program itself.

const std::string& Module() {
  static const std::string name = BaseName(testing::PowersumPath());
  return name;
}

TEST(FatalProgramTest, InvalidAnswerReportsAfterThePendingOutput) {
  const std::vector<std::string> answers = {"abc", "12abc", "\x82\x50\x82\x51", "  12abc  "};
  for (OutputMode output : {OutputMode::kFile, OutputMode::kPipe}) {
    std::vector<std::string> at_exponent;
    std::vector<std::string> at_limit;
    for (const std::string& answer : answers) {
      SCOPED_TRACE(::testing::PrintToString(answer));
      RunOptions options;
      options.output = output;

      const RunResult first = testing::RunPowersum(answer + "\r\n5\r\n", options);
      ExpectEndedByReport(first);
      at_exponent.push_back(ExpectReport(first.out, kStart, "EInOutError", Module(), kNotANumber));

      const RunResult second = testing::RunPowersum("2\r\n" + answer + "\r\n0\r\n", options);
      ExpectEndedByReport(second);
      at_limit.push_back(
          ExpectReport(second.out, kStart + kLimitPrompt, "EInOutError", Module(), kNotANumber));
      EXPECT_TRUE(first.err.empty());
      EXPECT_TRUE(second.err.empty());
    }
    // One failing check per prompt: the address names the statement.
    for (const std::string& digits : at_exponent) EXPECT_EQ(digits, at_exponent.front());
    for (const std::string& digits : at_limit) EXPECT_EQ(digits, at_limit.front());
    EXPECT_NE(at_exponent.front(), at_limit.front());
  }
}

TEST(FatalProgramTest, ReportFollowsEarlierResultLines) {
  const RunResult run = testing::RunPowersum("2\r\n10\r\nabc\r\n");
  ExpectEndedByReport(run);
  const std::string before =
      kStart + kLimitPrompt + ResultLine("2", "10", "385") + "\r\n" + kExponentPrompt;
  ExpectReport(run.out, before, "EInOutError", Module(), kNotANumber);
}

TEST(FatalProgramTest, OverflowReportsAndBeginsNoResultLine) {
  for (const char* input : {"1024\r\n2\r\n", "2147483647\r\n2\r\n"}) {
    SCOPED_TRACE(input);
    const RunResult run = testing::RunPowersum(input);
    ExpectEndedByReport(run);
    ExpectReport(run.out, kStart + kLimitPrompt, "EOverflow", Module(), kFloatOverflow);
    EXPECT_TRUE(run.err.empty());
  }
}

TEST(FatalProgramTest, InputThatCannotBeReadIsReported) {
  struct Case {
    InputMode input;
    int code;
  };
  // 104: no standard input at all; 21 (EISDIR): a directory cannot be read.
  for (const Case& c : {Case{InputMode::kClosed, 104}, Case{InputMode::kDirectory, 21}}) {
    SCOPED_TRACE(c.code);
    RunOptions options;
    options.input = c.input;
    const RunResult run = testing::RunPowersum("", options);
    ExpectEndedByReport(run);
    ExpectReport(run.out, kStart, "EInOutError", Module(), IoFallback(c.code));
  }
}

// When standard output cannot take the report either, it goes to standard
// error, so that it is not lost.
TEST(FatalProgramTest, OutputThatFailsEndsTheRunWithTheReportOnStandardError) {
  struct Case {
    OutputMode output;
    std::string input;
    std::string second_line;
  };
  const std::vector<Case> cases = {
      {OutputMode::kDevFull, "2\r\n10\r\n0\r\n", IoFallback(28)},  // ENOSPC at the title
      {OutputMode::kClosed, "2\r\n10\r\n0\r\n", IoFallback(103)},  // no standard output
      // The report is what fills the first block, whose write finds no reader.
      {OutputMode::kReaderGone, "abc\r\n", kNotANumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.output));
    RunOptions options;
    options.output = c.output;
    const RunResult run = testing::RunPowersum(c.input, options);
    ExpectEndedByReport(run);
    EXPECT_TRUE(run.out.empty());
    ExpectReport(run.err, "", "EInOutError", Module(), c.second_line);
  }
}

// A program file named in Japanese: files and pipes get the name's bytes as
// the file system holds them (UTF-8 here), with the blank behind it.
TEST(ProgramFileName, ReportHoldsTheFileSystemsBytes) {
  const std::string name = "\xE8\xA1\xA8\xE8\xA8\x88\xE7\xAE\x97";  // 表計算
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("powersum-name-" + std::to_string(getpid()));
  std::filesystem::create_directories(directory);
  const std::filesystem::path copy = directory / name;
  std::filesystem::copy_file(testing::PowersumPath(), copy,
                             std::filesystem::copy_options::overwrite_existing);
  for (OutputMode output : {OutputMode::kFile, OutputMode::kPipe, OutputMode::kDevFull}) {
    SCOPED_TRACE(static_cast<int>(output));
    RunOptions options;
    options.output = output;
    std::vector<std::string> command;
    if (const char* launcher = std::getenv("POWERSUM_TEST_LAUNCHER"); launcher && *launcher) {
      command.push_back(launcher);  // an emulator, for a cross build
    }
    command.push_back(copy.string());
    const RunResult run = testing::RunCommand(command, "abc\r\n", options);
    ExpectEndedByReport(run);
    if (output == OutputMode::kDevFull) {
      ExpectReport(run.err, "", "EInOutError", name, IoFallback(28));
    } else {
      ExpectReport(run.out, kStart, "EInOutError", name, kNotANumber);
    }
  }
  std::filesystem::remove_all(directory);
}

// With --encoding=utf-8 the report is UTF-8 throughout: the program's
// name as it is where the file system spells it in valid UTF-8, each byte
// that is not part of a valid character escaped; never converted as if it
// were CP932. The Shift_JIS report keeps the file system's bytes.
TEST(ProgramFileName, Utf8ReportSpellsTheNameAsUtf8) {
  if (!testing::HasCp932Converter()) GTEST_SKIP() << "no CP932 converter in this C library";
  const struct {
    std::string name;
    std::string spelled;
    std::string command_word;  // as the warning's command names it
  } names[] = {
      {"\xE3\x83\x91\xE3\x83\xAF\xE3\x83\xBC\xE5\x92\x8C", "", ""},  // パワー和, valid
      {"bad\xFF\xE3\x83-\xE5\x92\x8C", "bad\\xff\\xe3\\x83-\xE5\x92\x8C",
       "'bad\\xff\\xe3\\x83-\xE5\x92\x8C'"},
  };
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("powersum-utf8-name-" + std::to_string(getpid()));
  std::filesystem::create_directories(directory);
  for (const auto& n : names) {
    const std::string spelled = n.spelled.empty() ? n.name : n.spelled;
    const std::filesystem::path copy = directory / n.name;
    std::filesystem::copy_file(testing::PowersumPath(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    for (OutputMode output : {OutputMode::kFile, OutputMode::kPipe, OutputMode::kDevFull}) {
      SCOPED_TRACE(::testing::PrintToString(n.name) + " " +
                   std::to_string(static_cast<int>(output)));
      RunOptions options;
      options.output = output;
      std::vector<std::string> command;
      if (const char* launcher = std::getenv("POWERSUM_TEST_LAUNCHER"); launcher && *launcher) {
        command.push_back(launcher);
      }
      command.push_back(copy.string());
      const RunResult shift_jis = testing::RunCommand(command, "abc\r\n", options);
      command.push_back("--encoding=utf-8");
      const RunResult utf8 = testing::RunCommand(command, "abc\r\n", options);
      ExpectEndedByReport(utf8);
      // The same report, where the Shift_JIS one holds the name's own bytes.
      const std::string& report = output == OutputMode::kDevFull ? shift_jis.err : shift_jis.out;
      const std::size_t name_at = report.find(kAfterClassName) + kAfterClassName.size();
      ASSERT_EQ(report.compare(name_at, n.name.size(), n.name), 0) << report;
      const std::string expected = testing::Cp932ToUtf8(report.substr(0, name_at)) + spelled +
                                   testing::Cp932ToUtf8(report.substr(name_at + n.name.size()));
      EXPECT_EQ(output == OutputMode::kDevFull ? utf8.err : utf8.out, expected);
    }
    // The warning about a line that ends in LF alone names it alike.
    std::vector<std::string> command;
    if (const char* launcher = std::getenv("POWERSUM_TEST_LAUNCHER"); launcher && *launcher) {
      command.push_back(launcher);
    }
    command.insert(command.end(), {copy.string(), "--encoding=utf-8"});
    const RunResult warned = testing::RunCommand(command, "0\n", {});
    EXPECT_EQ(warned.exit_status, 0);
    EXPECT_TRUE(warned.err.starts_with(spelled + ": warning: ")) << warned.err;
    const std::string command_word = n.command_word.empty() ? spelled : n.command_word;
    EXPECT_TRUE(warned.err.ends_with("| " + command_word + "\n")) << warned.err;
  }
  std::filesystem::remove_all(directory);
}

TEST(FatalProgramTest, ReaderGoneDuringTheDialogueEndsWithStatusOne) {
  std::string input;
  for (int i = 0; i < 6; ++i) input += "2\r\n10\r\n";
  RunOptions options;
  options.output = OutputMode::kReaderGone;
  const RunResult run = testing::RunPowersum(input + "0\r\n", options);
  ExpectEndedByReport(run);
}

// --- Faults inside the frame (tests/fault_program).

// The fault program built here, or the one named by the environment variable
// POWERSUM_TEST_FAULT_PROGRAM (the Windows build under Wine), started through
// POWERSUM_TEST_LAUNCHER like the program itself.
std::string FaultProgramPath() {
  const char* path = std::getenv("POWERSUM_TEST_FAULT_PROGRAM");
  return path && *path ? path : POWERSUM_FAULT_PROGRAM;
}

RunResult RunFault(const std::string& failure, OutputMode output = OutputMode::kFile,
                   const std::string& program = FaultProgramPath(), int timeout_seconds = 30,
                   const std::string& encoding = "") {
  RunOptions options;
  options.output = output;
  options.timeout_seconds = timeout_seconds;
  std::vector<std::string> command;
  if (const char* launcher = std::getenv("POWERSUM_TEST_LAUNCHER"); launcher && *launcher) {
    command.push_back(launcher);
  }
  command.push_back(program);
  command.push_back(failure);
  if (!encoding.empty()) command.push_back(encoding);
  return testing::RunCommand(command, "", options);
}

const std::string kFaultModule = BaseName(FaultProgramPath());
const std::string kBefore = "before\r\n";

// What each processor raises: 64-bit ARM has no trap for an integer
// division by zero (the quotient is 0), and its __builtin_trap() is a
// breakpoint instruction, where x86 and s390x execute an illegal one.
#if defined(__aarch64__)
constexpr bool kDivisionByZeroTraps = false;
constexpr const char* kTrapStatus = "80000003";
#else
constexpr bool kDivisionByZeroTraps = true;
constexpr const char* kTrapStatus = "C000001D";
#endif

const std::string kExternalException = FromHex("8A 4F 95 94 97 E1 8A 4F 20");
const std::string kDivByZero = FromHex("83 5B 83 8D 82 C9 82 E6 82 E9 8F 9C 8E 5A 2E");

TEST(FaultProgramTest, EachFailureReportsItsClassAndMessage) {
  struct Case {
    const char* failure;
    const char* class_name;
    std::string second_line;
  };
  std::vector<Case> cases = {
      {"stack", "EStackOverflow",
       FromHex("83 58 83 5E 83 62 83 4E 20 83 49 81 5B 83 6F 81 5B 83 74 83 8D 81 5B 2E")},
      {"illegal", "EExternalException", kExternalException + "C000001D."},
      {"trap", "EExternalException", kExternalException + kTrapStatus + "."},
      {"inout", "EInOutError",
       FromHex("83 74 83 40 83 43 83 8B 82 AA 8C A9 82 C2 82 A9 82 E8 82 DC 82 B9 82 F1 2E")},
      {"memory", "EOutOfMemory",
       FromHex("83 81 83 82 83 8A 82 AA 91 AB 82 E8 82 DC 82 B9 82 F1 2E")},
      {"foreign", "Exception", ""},  // an empty message: no period
  };
  if (kDivisionByZeroTraps) cases.push_back({"divide", "EDivByZero", kDivByZero});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    const RunResult run = RunFault(c.failure);
    ExpectEndedByReport(run);
    ExpectReport(run.out, kBefore, c.class_name, kFaultModule, c.second_line);
    EXPECT_TRUE(run.err.empty());
  }
}

// The access-violation message names the faulting instruction by its
// absolute address; the report's first line names the same instruction by
// its offset in the program's image, so the two differ by the image's start.
TEST(FaultProgramTest, BadAddressReportsTheAccessAndItsKind) {
  const std::string head = FromHex("83 82 83 57 83 85 81 5B 83 8B 20 27") + kFaultModule +
                           FromHex("27 20 82 CC 83 41 83 68 83 8C 83 58 20");
  // s390x names only the page accessed (here the one at 0), and no access
  // kind; 64-bit ARM tells a write by the fault's syndrome, which qemu-user
  // leaves out, so there a write may read as a read.
#if defined(__s390x__)
  const std::string accessed = "00000000";
#else
  const std::string accessed = "00000010";
#endif
  const std::string middle = FromHex("20 82 C5 83 41 83 68 83 8C 83 58 20") + accessed +
                             FromHex("20 82 C9 91 CE 82 B7 82 E9");
  const std::string tail = FromHex("88 E1 94 BD 82 AA 82 A8 82 AB 82 DC 82 B5 82 BD 81 42 2E");
  const std::string read = FromHex("93 C7 82 DD 8D 9E 82 DD");
  const std::string write = FromHex("8F 91 82 AB 8D 9E 82 DD");
  struct Case {
    const char* failure;
    std::string kind;
  };
#if defined(__s390x__)
  const std::string write_kind = read;
#else
  const std::string write_kind = write;
#endif
  for (const Case& c : {Case{"read", read}, Case{"write", write_kind}}) {
    SCOPED_TRACE(c.failure);
    const RunResult run = RunFault(c.failure);
#if defined(__aarch64__)
    if (c.kind == write && run.out.find(middle + read) != std::string::npos) {
      GTEST_SKIP() << "no fault syndrome here (qemu-user): the write read as a read";
    }
#endif
    ExpectEndedByReport(run);
    const std::size_t head_at = run.out.find(head);
    const std::size_t middle_at = run.out.find(middle);
    ASSERT_NE(head_at, std::string::npos);
    ASSERT_NE(middle_at, std::string::npos);
    const std::string absolute =
        run.out.substr(head_at + head.size(), middle_at - head_at - head.size());
    EXPECT_TRUE(IsUppercaseHex(absolute)) << absolute;
    EXPECT_GE(absolute.size(), 8u);
    const std::string offset = ExpectReport(run.out, kBefore, "EAccessViolation", kFaultModule,
                                            head + absolute + middle + c.kind + tail);
    ASSERT_TRUE(IsUppercaseHex(offset));
    const std::uint64_t start =
        std::stoull(absolute, nullptr, 16) - std::stoull(offset, nullptr, 16);
    EXPECT_EQ(start % 4096, 0u) << absolute << " - " << offset;
  }
}

// A module name with a colon: the access-violation message names the module
// after the colon, the report's first line by its whole file name.
TEST(FaultProgramTest, AccessViolationMessageNamesTheModuleAfterItsLastColon) {
  if (const char* path = std::getenv("POWERSUM_TEST_FAULT_PROGRAM"); path && *path) {
    GTEST_SKIP() << "a Windows file name cannot hold a colon";
  }
  const std::filesystem::path directory =
      std::filesystem::path(::testing::TempDir()) / ("colon_" + std::to_string(getpid()));
  std::filesystem::create_directories(directory);
  const std::filesystem::path copy = directory / "fault:program";
  std::filesystem::copy_file(FaultProgramPath(), copy,
                             std::filesystem::copy_options::overwrite_existing);
  const RunResult run = RunFault("read", OutputMode::kFile, copy.string());
  std::filesystem::remove_all(directory);

  ExpectEndedByReport(run);
  const std::string head = FromHex("83 82 83 57 83 85 81 5B 83 8B 20 27") + "program" +
                           FromHex("27 20 82 CC 83 41 83 68 83 8C 83 58 20");
  const std::size_t head_at = run.out.find(head);
  ASSERT_NE(head_at, std::string::npos) << ::testing::PrintToString(run.out);
  EXPECT_EQ(run.out.substr(0, head_at),
            kBefore + "EAccessViolation" + kAfterClassName + "fault:program" + kAfterModuleName +
                run.out.substr(head_at - 1 - kAfterAddress.size() - 8, 8) + kAfterAddress + "\n");
}

// Where the division goes on, with a quotient of 0, the run simply ends.
TEST(FaultProgramTest, DivisionByZeroTrapsWhereTheProcessorTrapsIt) {
  const RunResult run = RunFault("divide");
  if (kDivisionByZeroTraps) {
    ExpectEndedByReport(run);
    ExpectReport(run.out, kBefore, "EDivByZero", kFaultModule, kDivByZero);
  } else {
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.out, kBefore);
  }
}

// A fault with Japanese text still in the buffer: the UTF-8 run writes the
// UTF-8 form of what the Shift_JIS run writes, byte for byte, the buffer's
// text as well as the report.
TEST(FaultProgramTest, Utf8OutputAtAFaultIsTheUtf8FormOfTheShiftJisOne) {
  if (!testing::HasCp932Converter()) GTEST_SKIP() << "no CP932 converter in this C library";
  const char* failure = kDivisionByZeroTraps ? "divide" : "illegal";
  const RunResult shift_jis =
      RunFault(failure, OutputMode::kFile, FaultProgramPath(), 30, "--encoding=shift_jis");
  ExpectEndedByReport(shift_jis);
  ASSERT_EQ(shift_jis.out.rfind(kBefore + FromHex("93 FA 96 7B 8C EA 0D 0A"), 0), 0u);

  const RunResult utf8 =
      RunFault(failure, OutputMode::kFile, FaultProgramPath(), 30, "--encoding=utf-8");
  ExpectEndedByReport(utf8);
  EXPECT_EQ(utf8.out, testing::Cp932ToUtf8(shift_jis.out));
}

TEST(FaultProgramTest, FaultReportGoesThroughAPipeAndStandardErrorAlike) {
  const char* failure = kDivisionByZeroTraps ? "divide" : "illegal";
  const char* class_name = kDivisionByZeroTraps ? "EDivByZero" : "EExternalException";
  const std::string second_line =
      kDivisionByZeroTraps ? kDivByZero : kExternalException + "C000001D.";
  const RunResult piped = RunFault(failure, OutputMode::kPipe);
  ExpectEndedByReport(piped);
  const std::string digits =
      ExpectReport(piped.out, kBefore, class_name, kFaultModule, second_line);

  // /dev/full fails the first statement already; that failure is reported,
  // on standard error.
  const RunResult full = RunFault(failure, OutputMode::kDevFull);
  ExpectEndedByReport(full);
  ExpectReport(full.err, "", "EInOutError", kFaultModule, IoFallback(28));

  const RunResult plain = RunFault(failure);
  EXPECT_EQ(ExpectReport(plain.out, kBefore, class_name, kFaultModule, second_line), digits);
}

// --- The fault path under hostile conditions: it must not depend on the
// heap, locks or a stack that has run out, and it reports at most once.

std::size_t CountReports(const RunResult& run) {
  std::size_t count = 0;
  for (const std::string* text : {&run.out, &run.err}) {
    for (std::size_t at = text->find(kAfterClassName); at != std::string::npos;
         at = text->find(kAfterClassName, at + 1)) {
      ++count;
    }
  }
  return count;
}

// The access-violation message names the code's module and ends in "。".
const std::string kViolationEnd = FromHex("81 42") + ".\r\n";

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(FaultPathTest, FaultWhileTheAllocatorLockIsHeldIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's runtime owns the allocator; an allocator loaded with "
                  "LD_PRELOAD cannot take its place";
#else
  // A handler that allocated would wait on the held lock until the timeout.
  setenv("LD_PRELOAD", POWERSUM_FAULTING_ALLOCATOR, 1);
  const RunResult run = RunFault("allocator", OutputMode::kFile, FaultProgramPath(), 2);
  unsetenv("LD_PRELOAD");
  ExpectEndedByReport(run);
  EXPECT_EQ(run.out.rfind(kBefore + "EAccessViolation" + kAfterClassName, 0), 0u) << run.out;
  EXPECT_TRUE(EndsWith(run.out, kViolationEnd)) << run.out;
  EXPECT_EQ(CountReports(run), 1u);
#endif
}

// A fault while the report is being written, after a processor fault and
// after an error raised by the program: status 1 at once, no second report.
TEST(FaultPathTest, FaultInsideTheReportPathEndsTheRunAtOnce) {
  for (const char* failure : {"fault-in-report", "inout-fault-in-report"}) {
    SCOPED_TRACE(failure);
    const RunResult run = RunFault(failure, OutputMode::kFile, FaultProgramPath(), 10);
    ExpectEndedByReport(run);
    EXPECT_LE(CountReports(run), 1u);
  }
}

// The fast sum's helper thread faults as it starts, while the calling
// thread sums: its report is made once, from its own stack.
TEST(FaultPathTest, FaultsOnTheHelperThreadAreReported) {
#if defined(POWERSUM_NO_HELPER_THREAD)
  GTEST_SKIP() << "this build sums on one thread: there is no helper thread to fault";
#endif
  const RunResult read = RunFault("helper-read", OutputMode::kFile, FaultProgramPath(), 60);
  ExpectEndedByReport(read);
  EXPECT_EQ(read.out.rfind(kBefore + "EAccessViolation" + kAfterClassName, 0), 0u) << read.out;
  EXPECT_TRUE(EndsWith(read.out, kViolationEnd)) << read.out;
  EXPECT_EQ(CountReports(read), 1u);

  const RunResult stack = RunFault("helper-stack", OutputMode::kFile, FaultProgramPath(), 60);
  ExpectEndedByReport(stack);
  ExpectReport(stack.out, kBefore, "EStackOverflow", kFaultModule,
               FromHex("83 58 83 5E 83 62 83 4E 20 83 49 81 5B 83 6F 81 5B 83 74 83 8D 81 5B 2E"));
  EXPECT_EQ(CountReports(stack), 1u);
}

}  // namespace
}  // namespace powersum
