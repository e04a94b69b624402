// The command line: options, one-shot sums and UTF-8 output, read by the
// parser and seen from outside in whole runs (exit status, standard output,
// standard error).
#include "frame/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/cp932.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_program.h"

namespace powersum {
namespace {

using Kind = Command::Kind;
using namespace std::chrono_literals;
using platform::OutputEncoding;
using testing::OutputMode;
using testing::RunOptions;
using testing::RunResult;

Command Parse(std::vector<std::string_view> arguments) { return ParseCommandLine(arguments); }

// --- Numbers read as a typed line is read, but whole.

TEST(ReadArgumentNumberTest, TheNumberWrittenOrNone) {
  using NumberKind = ArgumentNumber::Kind;
  const std::string thirty_zeros(30, '0');
  const struct {
    std::string argument;
    NumberKind kind;
    std::int32_t value;
  } cases[] = {
      {"385", NumberKind::kInteger, 385},
      {"-17", NumberKind::kInteger, -17},
      {"$1F", NumberKind::kInteger, 31},
      {"0x1f", NumberKind::kInteger, 31},
      {"$FFFFFFFF", NumberKind::kInteger, -1},  // hexadecimal is a 32-bit pattern
      {" \t12\r\n", NumberKind::kInteger, 12},  // blanks around the token
      {"-2147483648", NumberKind::kInteger, -2147483647 - 1},
      {thirty_zeros + "12", NumberKind::kInteger, 12},  // 32 bytes: the longest token
      {thirty_zeros + "123", NumberKind::kTooLong, 0},
      {" " + thirty_zeros + "123 ", NumberKind::kTooLong, 0},
      {std::string(40, '9'), NumberKind::kTooLong, 0},  // a number's characters, if too many
      {"$" + std::string(40, 'F'), NumberKind::kTooLong, 0},
      // A word is no integer at any length, nor is a long number with more.
      {std::string(40, 'a'), NumberKind::kNoInteger, 0},
      {thirty_zeros + "abc", NumberKind::kNoInteger, 0},
      {thirty_zeros + "123 x", NumberKind::kNoInteger, 0},
      {"2147483648", NumberKind::kOutOfRange, 0},
      {"-2147483649", NumberKind::kOutOfRange, 0},
      {"99999999999", NumberKind::kOutOfRange, 0},
      {"$100000000", NumberKind::kOutOfRange, 0},
      {"99999999999x", NumberKind::kNoInteger, 0},  // the form decides first
      {"12 34", NumberKind::kNoInteger, 0},         // never the first of two
      {"12\x1a", NumberKind::kNoInteger, 0},        // nor what stands before Ctrl+Z
      {"\x1a", NumberKind::kNoInteger, 0},
      {"12abc", NumberKind::kNoInteger, 0},
      {"-$1F", NumberKind::kNoInteger, 0},
      {"", NumberKind::kNoInteger, 0},
      {"   ", NumberKind::kNoInteger, 0},
      {"\x82\x50", NumberKind::kNoInteger, 0},  // a full-width digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argument));
    const ArgumentNumber number = ReadArgumentNumber(c.argument);
    EXPECT_EQ(number.kind, c.kind);
    EXPECT_EQ(number.value, c.value);
  }
}

// --- What the arguments ask for.

TEST(ParseCommandLineTest, OptionsAndPairs) {
  const struct {
    std::vector<std::string_view> arguments;
    Kind kind;
    OutputEncoding encoding;
    std::vector<std::pair<std::int32_t, std::int32_t>> sums;
  } cases[] = {
      {{}, Kind::kDialogue, OutputEncoding::kShiftJis, {}},
      {{"--encoding=UTF-8"}, Kind::kDialogue, OutputEncoding::kUtf8, {}},
      {{"--encoding", "utf8"}, Kind::kDialogue, OutputEncoding::kUtf8, {}},
      {{"--encoding=utf-8", "--encoding=Shift_JIS"},
       Kind::kDialogue,
       OutputEncoding::kShiftJis,
       {}},
      {{"2", "10"}, Kind::kSums, OutputEncoding::kShiftJis, {{2, 10}}},
      {{"2", "-5", "$10", "3"}, Kind::kSums, OutputEncoding::kShiftJis, {{2, -5}, {16, 3}}},
      {{"--", "3", "-1"}, Kind::kSums, OutputEncoding::kShiftJis, {{3, -1}}},
      {{"--help"}, Kind::kHelp, OutputEncoding::kShiftJis, {}},
      {{"2", "-h"}, Kind::kHelp, OutputEncoding::kShiftJis, {}},
      {{"--version", "--bogus"}, Kind::kVersion, OutputEncoding::kShiftJis, {}},
      {{"-V"}, Kind::kVersion, OutputEncoding::kShiftJis, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const Command command = Parse(c.arguments);
    EXPECT_EQ(command.kind, c.kind) << command.error;
    EXPECT_EQ(command.encoding, c.encoding);
    std::vector<std::pair<std::int32_t, std::int32_t>> sums;
    for (const SumRequest& sum : command.sums) sums.emplace_back(sum.m, sum.n);
    EXPECT_EQ(sums, c.sums);
  }
}

// The encoding read before everything else is the one the parse gives a
// dialogue.
TEST(ParseCommandLineTest, TheEncodingAskedForIsTheParsedOne) {
  const std::vector<std::vector<std::string>> command_lines = {
      {},
      {"--encoding=UTF-8"},
      {"--encoding", "Utf8"},
      {"--encoding=utf-8", "--encoding=sjis"},
      {"--encoding=sjis", "--encoding", "UTF-8"},
      {"--encoding", "--encoding=utf-8"},  // a name that is no encoding: an error
      {"--encoding=utf-8", "--encoding=latin1"},
      {"--encoding=utf-8", "--encoding"},
      {"--encoding=utf-8", "--", "--encoding=sjis"},
      {"--encodingutf-8"},
      {"-", "--encoding=utf-8"},
  };
  for (const std::vector<std::string>& line : command_lines) {
    SCOPED_TRACE(::testing::PrintToString(line));
    std::vector<char*> argv;
    for (const std::string& argument : line) argv.push_back(const_cast<char*>(argument.c_str()));
    const Command command = Parse(std::vector<std::string_view>(line.begin(), line.end()));
    const OutputEncoding asked = AskedEncoding(argv);
    if (command.kind == Kind::kDialogue) {
      EXPECT_EQ(asked, command.encoding);
    } else {
      EXPECT_EQ(command.kind, Kind::kUsageError);
    }
  }
}

TEST(ParseCommandLineTest, UsageErrorsNameWhatIsWrong) {
  const std::string long_word(40, 'a');
  const struct {
    std::vector<std::string_view> arguments;
    std::string error;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x", "--help"}, "unknown option '-x'"},  // the first in order decides
      {{"--encodingx"}, "unknown option '--encodingx'"},
      {{"-"}, "unknown option '-'"},  // no digit follows the '-'
      {{"--", "-"}, "'-' is not an integer"},
      {{"--encoding=latin1"}, "unknown encoding 'latin1'"},
      {{"--encoding"}, "--encoding needs a value"},
      {{"abc", "10"}, "'abc' is not an integer"},
      {{"--", "--help"}, "'--help' is not an integer"},
      {{"2", "10", "3"}, "the exponent 3 has no upper limit"},
      {{"0", "10"}, "the exponent 0 is below 1"},
      {{"-1", "5"}, "the exponent -1 is below 1"},
      {{"2", "10", "-$1F"}, "unknown option '-$1F'"},
      {{"2", "-12abc"}, "'-12abc' is not an integer"},  // a number's start: no option
      // Out of range, whatever the sign or form.
      {{"99999999999", "1"},
       "'99999999999' is out of range: integers run from -2147483648 to "
       "2147483647"},
      {{"2", "-2147483649"}, "'-2147483649' is out of range"},
      {{"2", "$1FFFFFFFF"}, "'$1FFFFFFFF' is out of range"},
      {{"2", "000000000000000000000000000000123"},
       "'000000000000000000000000000000123' is too long: a number has at most 32 characters"},
      // Every byte that is not printable ASCII, escaped.
      {{"x\ny"}, "'x\\ny' is not an integer"},
      {{"\x1b[31m\t\r\\"}, "'\\x1b[31m\\t\\r\\\\' is not an integer"},
      {{"--\x7f\x82\x50"}, "unknown option '--\\x7f\\x82P'"},
      {{"--encoding=\xff"}, "unknown encoding '\\xff'"},
      // A quote of the argument's own, escaped.
      {{"it's"}, "'it\\'s' is not an integer"},
      {{long_word}, "'" + long_word + "' is not an integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const Command command = Parse(c.arguments);
    EXPECT_EQ(command.kind, Kind::kUsageError);
    EXPECT_NE(command.error.find(c.error), std::string::npos) << command.error;
    for (const unsigned char c : command.error) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << command.error;
  }
}

TEST(HelpTextTest, NamesEveryOptionAndExitStatus) {
  const std::string help = HelpText("\n");
  for (const char* part : {"--help", "--version", "--encoding", "utf-8", "shift_jis", "--  ",
                           "man powersum", "\n  0 ", "\n  1 ", "\n  2 "}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  for (const unsigned char c : help) EXPECT_LT(c, 0x80);  // English, ASCII
}

TEST(VersionTextTest, NameVersionCopyrightLicenceAndNoWarranty) {
  EXPECT_EQ(VersionText("\r\n"),
            "powersum " POWERSUM_VERSION
            "\r\n"
            "Copyright (C) " POWERSUM_COPYRIGHT
            "\r\n"
            "License MIT: <https://opensource.org/licenses/MIT>\r\n"
            "This is free software: you are free to change and redistribute it.\r\n"
            "There is NO WARRANTY, to the extent permitted by law.\r\n");
}

// --- Whole runs.

// The line end of the program under test: the Windows build's own under
// Wine.
std::string LineEnd() { return testing::PowersumPath().ends_with(".exe") ? "\r\n" : "\n"; }

// The name every message gives the program: its file name.
std::string ProgramName() {
  return std::filesystem::path(testing::PowersumPath()).filename().string();
}

RunResult RunWith(std::vector<std::string> arguments, const std::string& input = "",
                  OutputMode output = OutputMode::kPipe, bool pipe_signal_ignored = false) {
  RunOptions options;
  options.arguments = std::move(arguments);
  options.output = output;
  options.pipe_signal_ignored = pipe_signal_ignored;
  return testing::RunPowersum(input, options);
}

TEST(CommandLineProgramTest, ArgumentCases) {
  const std::string eol = LineEnd();
  const std::string name = ProgramName();
  const std::string see_help = eol + "Try '" + name + " --help' for more information." + eol;
  const struct {
    std::vector<std::string> arguments;
    int exit_status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"2", "10"}, 0, "385" + eol, ""},
      {{"130", "2"}, 0, "1.4E+0039" + eol, ""},  // the exponent form, its blank dropped
      {{"2", "10", "3", "$10", "1", "-7"}, 0, "385" + eol + "18496" + eol + "0" + eol, ""},
      {{"--encoding=utf-8", "--", "5", "50000"}, 0, "2604322919270829570000000000" + eol, ""},
      {{"--version"}, 0, VersionText(eol), ""},
      {{"100", "2147483647"},
       1,
       "",
       name + ": the sum for m = 100, n = 2147483647 overflows the range of a double" + eol},
      // The first failing pair ends the run; the lines before it stand.
      {{"2", "10", "1024", "2", "2", "3"},
       1,
       "385" + eol,
       name + ": the sum for m = 1024, n = 2 overflows the range of a double" + eol},
      // A usage error anywhere: no sum is computed.
      {{"2", "10", "abc", "3"}, 2, "", name + ": 'abc' is not an integer" + see_help},
      {{"--bogus"}, 2, "", name + ": unknown option '--bogus'" + see_help},
      {{"-1", "5"}, 2, "", name + ": the exponent -1 is below 1" + see_help},
      {{"2", "10", "7"}, 2, "", name + ": the exponent 7 has no upper limit" + see_help},
      // Never another number than the one written.
      {{"2", "000000000000000000000000000000123"},
       2,
       "",
       name +
           ": '000000000000000000000000000000123' is too long: a number has at most 32 "
           "characters" +
           see_help},
      {{"2", "-2147483649"},
       2,
       "",
       name + ": '-2147483649' is out of range: integers run from -2147483648 to 2147483647" +
           see_help},
      {{"x\ny\x1b"}, 2, "", name + ": 'x\\ny\\x1b' is not an integer" + see_help},
      {{"2", "it's"}, 2, "", name + ": 'it\\'s' is not an integer" + see_help},
      {{"2", std::string(40, 'a')},
       2,
       "",
       name + ": '" + std::string(40, 'a') + "' is not an integer" + see_help},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const RunResult run = RunWith(c.arguments, "2\r\n10\r\n0\r\n");
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

// Every message names the program by its file name, the name the error
// report gives the module; a command it suggests quotes that name for
// the shell where it must.
TEST(CommandLineProgramTest, MessagesNameTheProgramByItsFileName) {
  if (LineEnd() != "\n") GTEST_SKIP() << "POSIX file names and a POSIX shell's quoting";
  const struct {
    std::string name;
    std::string try_line;
    std::string command_word;
  } names[] = {
      {"powersum", "Try 'powersum --help' for more information.", "powersum"},
      {"power sum", "Try 'power sum' --help for more information.", "'power sum'"},
      {"it's", "Try 'it'\\''s' --help for more information.", "'it'\\''s'"},
  };
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("powersum-names-" + std::to_string(getpid()));
  std::filesystem::create_directories(directory);
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    const std::filesystem::path copy = directory / n.name;
    std::filesystem::copy_file(testing::PowersumPath(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> command;
    if (const char* launcher = std::getenv("POWERSUM_TEST_LAUNCHER"); launcher && *launcher) {
      command.push_back(launcher);
    }
    command.push_back(copy.string());
    command.push_back("--bogus");
    const RunResult usage = testing::RunCommand(command, "");
    EXPECT_EQ(usage.err, n.name + ": unknown option '--bogus'\n" + n.try_line + "\n");
    command.back() = "1";
    const RunResult no_pair = testing::RunCommand(command, "");
    EXPECT_EQ(no_pair.err, n.name + ": the exponent 1 has no upper limit\n" + n.try_line + "\n");
    command.pop_back();
    const RunResult warned = testing::RunCommand(command, "0\n");
    EXPECT_TRUE(warned.err.starts_with(n.name + ": warning: ")) << warned.err;
    EXPECT_TRUE(warned.err.ends_with(" FILE | " + n.command_word + "\n")) << warned.err;
  }
  std::filesystem::remove_all(directory);
}

TEST(CommandLineProgramTest, HelpOnStandardOutput) {
  for (const char* option : {"--help", "-h"}) {
    const RunResult run = RunWith({option});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(run.out.starts_with("Usage: powersum")) << run.out;
    // The Windows build speaks of Windows: its exit code for Ctrl+C and the
    // README.txt of its ZIP.
    const bool windows = testing::PowersumPath().ends_with(".exe");
    EXPECT_NE(run.out.find(windows ? "  0xC000013A  interrupted (Ctrl+C)" : "  130  interrupted"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(run.out.ends_with(
        (windows ? "See README.txt for more." : "See man powersum for more.") + LineEnd()))
        << run.out;
    EXPECT_EQ(run.err, "");
  }
}

// A failed write in the English modes: one English line with the system's
// text, never the dialogue's report.
TEST(CommandLineProgramTest, FailedWriteIsOneEnglishLine) {
  const bool windows = testing::PowersumPath().ends_with(".exe");
  const struct {
    std::vector<std::string> arguments;
    OutputMode output;
    std::string linux_text;
  } cases[] = {
      {{"2", "10"}, OutputMode::kDevFull, "No space left on device"},
      {{"--help"}, OutputMode::kDevFull, "No space left on device"},
      // A reader gone, where the parent ignores SIGPIPE.
      {{"--version"}, OutputMode::kReaderGone, "Broken pipe"},
      {{"1", "10", "2", "10"}, OutputMode::kReaderGone, "Broken pipe"},
      {{"--version"}, OutputMode::kClosed, "no standard output"},
  };
  const std::string name = ProgramName();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const RunResult run = RunWith(c.arguments, "", c.output, /*pipe_signal_ignored=*/true);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    // Under Wine the text is Windows' own; its form is the same.
    if (windows) {
      EXPECT_TRUE(run.err.starts_with(name + ": write error: ")) << run.err;
      EXPECT_TRUE(run.err.ends_with(LineEnd())) << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    } else {
      EXPECT_EQ(run.err, name + ": write error: " + c.linux_text + "\n");
    }
  }
}

// A reader gone, with SIGPIPE's default action inherited: the English modes
// end by the signal without a word, as the standard tools do (`| head`);
// the dialogue reports the failed write as ever.
TEST(CommandLineProgramTest, ReaderGoneEndsTheEnglishModesBySigpipe) {
  if (testing::PowersumPath().ends_with(".exe")) GTEST_SKIP() << "Windows has no SIGPIPE";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"1", "10", "2", "10"}, {"--help"}, {"--version"}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const RunResult run = RunWith(arguments, "", OutputMode::kReaderGone);
    EXPECT_EQ(run.signal, SIGPIPE);
    EXPECT_EQ(run.err, "");
  }
  const RunResult dialogue = RunWith({}, "2\r\n10\r\n0\r\n", OutputMode::kReaderGone);
  EXPECT_EQ(dialogue.signal, 0);
  EXPECT_EQ(dialogue.exit_status, 1);
  EXPECT_NE(dialogue.err.find("EInOutError"), std::string::npos) << dialogue.err;
}

// --- UTF-8 output.

using testing::Cp932ToUtf8;
using testing::HasCp932Converter;

TEST(Utf8OutputTest, TranscriptIsTheUtf8FormOfTheShiftJisOne) {
  if (!HasCp932Converter()) GTEST_SKIP() << "no CP932 converter in this C library";
  std::string long_run;
  for (int m = 1; m <= 40; ++m) long_run += std::to_string(m) + "\r\n" + std::to_string(m) + "\r\n";
  const std::string inputs[] = {
      "2\r\n10\r\n0\r\n",
      "abc\r\n",           // the report: on standard output, in UTF-8 too
      "1024\r\n2\r\n",     // the overflow report
      long_run + "0\r\n",  // many 128-byte blocks, a character split between two
  };
  for (const OutputMode output : {OutputMode::kFile, OutputMode::kPipe}) {
    for (const std::string& input : inputs) {
      SCOPED_TRACE(input.substr(0, 12));
      RunOptions options;
      options.output = output;
      const RunResult shift_jis = testing::RunPowersum(input, options);
      options.arguments = {"--encoding=utf-8"};
      const RunResult utf8 = testing::RunPowersum(input, options);
      EXPECT_EQ(utf8.out, Cp932ToUtf8(shift_jis.out));
      EXPECT_EQ(utf8.exit_status, shift_jis.exit_status);
    }
  }
  // The title's wave dash is CP932's, U+FF5E, as a terminal is shown it.
  const RunResult run = RunWith({"--encoding=UTF-8"}, "0\r\n");
  EXPECT_TRUE(run.out.starts_with("累乗の和　Σｋ^m（ｋ=１\uFF5E n）\r\n\r\n")) << run.out;
}

// UTF-8 asked for and no converter to make it, for want of the converter
// or of memory: one line that says which, status 1, nothing written on
// standard output; never the Shift_JIS bytes.
TEST(Utf8OutputTest, NoConverterIsOneLineNamingTheCause) {
#ifndef POWERSUM_FAILING_ICONV
  GTEST_SKIP() << "no test library to make iconv_open fail on this system";
#else
  if (testing::UnderEmulator()) GTEST_SKIP() << "LD_PRELOAD would reach the emulator";
  const std::string asan_options =
      std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : std::string();
  const std::string name = ProgramName();
  // The heap ended with the converter: the line must not need it. The
  // sums' run needs no converter for its digits, but has none for a
  // report either: it ends as a run without memory does.
  const struct {
    const char* error;
    bool heap_ends;
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {"EINVAL", false, {}, name + ": cannot write UTF-8: this system has no CP932 converter\n"},
      {"ENOMEM",
       false,
       {},
       name + ": cannot write UTF-8: not enough memory for the CP932 converter\n"},
      {"ENOMEM",
       true,
       {},
       name + ": cannot write UTF-8: not enough memory for the CP932 converter\n"},
      {"ENOMEM", true, {"2", "10"}, name + ": not enough memory\n"},
  };
  // The sanitizers' runtime wants to come first; this library uses nothing of it.
  setenv("ASAN_OPTIONS", (asan_options + ":verify_asan_link_order=0").c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.error) + (c.heap_ends ? ", the heap ended" : "") +
                 (c.arguments.empty() ? "" : ", sums"));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's runtime holds the allocator's names.
    if (c.heap_ends) continue;
#endif
    setenv("POWERSUM_TEST_ICONV_ERROR", c.error, 1);
    setenv("LD_PRELOAD", c.heap_ends ? POWERSUM_FAILING_ICONV_HEAP : POWERSUM_FAILING_ICONV, 1);
    std::vector<std::string> arguments = {"--encoding=utf-8"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    for (const OutputMode output : {OutputMode::kFile, OutputMode::kPipe}) {
      const RunResult run = RunWith(arguments, "2\r\n10\r\n0\r\n", output);
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, c.line);
    }
  }
  setenv("LD_PRELOAD", POWERSUM_FAILING_ICONV, 1);
  // Shift_JIS needs no converter for a file or pipe.
  const RunResult shift_jis = RunWith({}, "0\r\n");
  unsetenv("POWERSUM_TEST_ICONV_ERROR");
  unsetenv("LD_PRELOAD");
  setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
  EXPECT_EQ(shift_jis.exit_status, 0);
  EXPECT_EQ(shift_jis.out, RunWith({}, "0\r\n").out);
#endif
}

// A terminal of another character set whose texts cannot be converted,
// for want of the converter or of memory, is told so, and why, in one
// English line before any of the program's text; the dialogue then shows
// the Shift_JIS bytes as they are.
TEST(TerminalNoteTest, AnUnconvertedTerminalIsToldWhyBeforeAnyText) {
#ifndef POWERSUM_FAILING_ICONV
  GTEST_SKIP() << "no test library to make iconv_open fail on this system";
#else
  if (testing::UnderEmulator()) GTEST_SKIP() << "LD_PRELOAD would reach the emulator";
  const std::string name = ProgramName();
  const struct {
    const char* error;
    std::string note;
  } cases[] = {
      {"EINVAL",
       ": note: this system has no CP932 converter for this terminal's character set; the text "
       "is shown as Shift_JIS bytes\r\n"},
      {"ENOMEM",
       ": note: not enough memory to convert the text for this terminal; it is shown as "
       "Shift_JIS bytes\r\n"},
  };
  const std::string shift_jis = RunWith({}, "0\r\n").out;
  // Standard error on the terminal as well, or elsewhere: the note is
  // shown where the bytes are.
  const int elsewhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (const auto& c : cases) {
    for (const bool error_on_terminal : {true, false}) {
      SCOPED_TRACE(std::string(c.error) + (error_on_terminal ? "" : ", standard error elsewhere"));
      testing::PseudoTerminal terminal(testing::PseudoTerminal::Modes::kLinesWithoutEcho);
      ASSERT_TRUE(terminal.Opened());
      ASSERT_EQ(write(terminal.master(), "0\r", 2), 2);
      const pid_t pid = testing::StartCommand(
          {testing::PowersumPath()}, terminal.slave(), terminal.slave(),
          error_on_terminal ? terminal.slave() : elsewhere, RLIM_INFINITY,
          {std::string("LD_PRELOAD=") + POWERSUM_FAILING_ICONV,
           std::string("POWERSUM_TEST_ICONV_ERROR=") + c.error, "LANG=C.UTF-8", "TERM=dumb",
           "ASAN_OPTIONS=verify_asan_link_order=0"},
          RLIM_INFINITY, testing::Inherit::kNothing);
      terminal.CloseSlave();
      const std::string screen =
          testing::ReadScreen(terminal.master(), [](const std::string&) { return false; });
      const testing::Ended ended = testing::WaitFor(pid, 30s);
      EXPECT_EQ(ended.exit_status, 0);
      ASSERT_TRUE(screen.starts_with(name + c.note)) << screen;
      // The title, as the terminal turns its line ends: the bytes unconverted.
      const std::string title = shift_jis.substr(0, shift_jis.find("\r\n"));
      EXPECT_TRUE(screen.substr(name.size() + c.note.size()).starts_with(title)) << screen;
    }
  }
  close(elsewhere);
#endif
}

// The program under a limit of its address space at every step from the
// least that the Shift_JIS dialogue needs up to where UTF-8 output works:
// each run writes the UTF-8 transcript with status 0 or ends with status 1
// and nothing on standard output, never the Shift_JIS bytes. The limits
// are found, not assumed: they depend on the system and the build.
TEST(Utf8OutputTest, UnderAnyMemoryLimitUtf8OrAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any such limit";
#endif
  if (testing::UnderEmulator()) GTEST_SKIP() << "the limit would bind the emulator";
  if (!HasCp932Converter()) GTEST_SKIP() << "no CP932 converter in this C library";
  const std::string input = "2\r\n10\r\n0\r\n";
  const auto run_under = [&input](std::size_t kib, std::vector<std::string> arguments) {
    std::vector<std::string> command = {"/bin/sh", "-c",
                                        "ulimit -v " + std::to_string(kib) + " && exec \"$@\"",
                                        "sh", testing::PowersumPath()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    RunOptions options;
    options.output = OutputMode::kPipe;
    return testing::RunCommand(command, input, options);
  };
  const std::string shift_jis = RunWith({}, input).out;
  const std::string utf8 = Cp932ToUtf8(shift_jis);
  // The least limit (in KiB) under which the Shift_JIS dialogue runs.
  std::size_t fails = 1024;
  std::size_t runs = std::size_t{1} << 24;
  ASSERT_EQ(run_under(runs, {}).out, shift_jis);
  while (runs - fails > 1) {
    const std::size_t middle = fails + (runs - fails) / 2;
    const RunResult run = run_under(middle, {});
    (run.exit_status == 0 && run.out == shift_jis ? runs : fails) = middle;
  }
  constexpr std::size_t kStep = 8;
  constexpr std::size_t kSpan = 16u << 10;
  bool written = false;
  for (std::size_t kib = runs; kib < runs + kSpan && !written; kib += kStep) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    const RunResult run = run_under(kib, {"--encoding=utf-8"});
    written = run.exit_status == 0;
    if (written) {
      EXPECT_EQ(run.out, utf8);
    } else {
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err, "");
    }
  }
  EXPECT_TRUE(written) << "UTF-8 output never worked up to " << kSpan << " KiB above " << runs
                       << " KiB";
}

TEST(Utf8OutputTest, ReportOnStandardErrorInUtf8) {
  if (!HasCp932Converter()) GTEST_SKIP() << "no CP932 converter in this C library";
  // Standard output cannot take the report: it goes to standard error, in
  // the same encoding.
  const RunResult run = RunWith({"--encoding=utf-8"}, "abc\r\n", OutputMode::kDevFull);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.err.find("EInOutErrorがモジュール "), std::string::npos) << run.err;
}

}  // namespace
}  // namespace powersum
