#include "frame/command_line.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "console/console.h"
#include "dialogue/power_sum.h"
#include "errors/errors.h"
#include "frame/program.h"
#include "platform/exit_status.h"
#include "platform/process.h"
#include "platform/standard_io.h"
#include "text/number_text.h"
#include "text/token.h"

#ifndef POWERSUM_VERSION
#error "POWERSUM_VERSION comes from the project's version (CMakeLists.txt)"
#endif

namespace powersum {
namespace {

using Kind = Command::Kind;
using platform::OutputEncoding;

constexpr std::string_view kProgramName = "powersum";
constexpr std::string_view kSeeHelp = " (see powersum --help)";
constexpr std::string_view kEncodingOption = "--encoding";

struct EncodingName {
  std::string_view name;
  OutputEncoding encoding;
};

// The names --encoding takes, in lowercase; any case is accepted.
constexpr std::array<EncodingName, 6> kEncodingNames{{
    {"shift_jis", OutputEncoding::kShiftJis},
    {"shift-jis", OutputEncoding::kShiftJis},
    {"sjis", OutputEncoding::kShiftJis},
    {"cp932", OutputEncoding::kShiftJis},
    {"utf-8", OutputEncoding::kUtf8},
    {"utf8", OutputEncoding::kUtf8},
}};

std::optional<OutputEncoding> EncodingNamed(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const EncodingName& entry : kEncodingNames) {
    if (entry.name == lower) return entry.encoding;
  }
  return std::nullopt;
}

Command UsageError(std::string message) {
  Command command;
  command.kind = Kind::kUsageError;
  command.error = std::move(message) + std::string(kSeeHelp);
  return command;
}

Command Only(Kind kind) {
  Command command;
  command.kind = kind;
  return command;
}

std::string Quoted(std::string_view text) {
  std::string quoted(1, '\'');
  quoted.append(text).push_back('\'');
  return quoted;
}

bool IsOption(std::string_view argument) {
  return argument.size() > 1 && argument.front() == '-' && !ArgumentNumber(argument);
}

// The pairs the numbers form, or the error that they form none.
Command PairUp(const std::vector<std::int32_t>& numbers, OutputEncoding encoding) {
  Command command;
  command.encoding = encoding;
  if (numbers.empty()) return command;
  if (numbers.size() % 2 != 0) {
    return UsageError("the exponent " + std::to_string(numbers.back()) + " has no upper limit");
  }
  command.kind = Kind::kSums;
  for (std::size_t i = 0; i < numbers.size(); i += 2) {
    if (numbers[i] < 1) {
      return UsageError("the exponent " + std::to_string(numbers[i]) + " is below 1");
    }
    command.sums.push_back({numbers[i], numbers[i + 1]});
  }
  return command;
}

// --- The run.

const Command* command_to_run = nullptr;

// One write of one line. The line is ASCII but for an argument it may
// quote: bytes as the user gave them, which a terminal is shown unconverted.
void WriteStandardErrorLine(std::string_view message) {
  std::string line(kProgramName);
  line.append(": ").append(message).append(platform::kTextLineEnd);
  platform::WriteStandardError(line, platform::TextOrigin::kFileSystem);
}

// One output statement, written out at once on any standard output, so
// that a failed write is reported at the line that failed rather than lost
// in the end's write-out, and a reader of a pipe gets each line as it is
// made.
void WriteOutputText(std::string_view text) {
  WriteText(text);
  EndOutputStatement();
  CheckResult();
  if (const std::int32_t error = FlushConsole(); error != 0) throw BuildInOutError(error);
}

void WriteHelp() { WriteOutputText(HelpText(platform::kTextLineEnd)); }

void WriteVersion() { WriteOutputText(VersionText(platform::kTextLineEnd)); }

void ReportEncodingUnavailable() {
  WriteStandardErrorLine("this system cannot convert the texts to UTF-8 (no CP932 converter)");
  EndRun(platform::kExitFatalError);
}

void ReportUsageError() {
  WriteStandardErrorLine(command_to_run->error);
  EndRun(platform::kExitUsageError);
}

// The pairs in order; the first that overflows ends the run with status 1,
// the lines before it standing and the pairs behind it not computed.
void WriteSums() {
  for (const SumRequest& sum : command_to_run->sums) {
    double value = 0.0;
    try {
      value = SumOfPowers(sum.m, sum.n);
    } catch (const EOverflow&) {
      WriteStandardErrorLine("the sum for m = " + std::to_string(sum.m) +
                             ", n = " + std::to_string(sum.n) + " overflows the range of a double");
      EndRun(platform::kExitFatalError);
    }
    // The exponent form's leading blank is the dialogue's column; alone on
    // its line the number stands without it.
    const RealText text = FormatReal(value);
    std::string_view digits = text.View();
    digits.remove_prefix(std::min(digits.find_first_not_of(' '), digits.size()));
    WriteOutputText(std::string(digits) + std::string(platform::kTextLineEnd));
  }
}

}  // namespace

std::optional<std::int32_t> ArgumentNumber(std::string_view argument) {
  std::size_t start = 0;
  while (start < argument.size() && IsBlank(static_cast<std::uint8_t>(argument[start]))) ++start;
  std::size_t end = start;
  while (end < argument.size() && end - start < kMaxTokenLength) {
    const auto byte = static_cast<std::uint8_t>(argument[end]);
    if (IsBlank(byte) || byte == kEndOfInputByte) break;
    ++end;
  }
  if (end == start) return std::nullopt;
  return ConvertToken(argument.substr(start, end - start));
}

Command ParseCommandLine(std::span<const std::string_view> arguments) {
  OutputEncoding encoding = OutputEncoding::kShiftJis;
  std::vector<std::int32_t> numbers;
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (options_ended || !IsOption(argument)) {
      const std::optional<std::int32_t> number = ArgumentNumber(argument);
      if (!number) return UsageError(Quoted(argument) + " is not an integer");
      numbers.push_back(*number);
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument == "--help" || argument == "-h") {
      return Only(Kind::kHelp);
    } else if (argument == "--version" || argument == "-V") {
      return Only(Kind::kVersion);
    } else if (argument.starts_with(kEncodingOption)) {
      std::string_view name = argument.substr(kEncodingOption.size());
      if (name.empty()) {
        if (i + 1 == arguments.size()) {
          return UsageError("the option --encoding needs a value: shift_jis or utf-8");
        }
        name = arguments[++i];
      } else if (name.front() == '=') {
        name.remove_prefix(1);
      } else {
        return UsageError("unknown option " + Quoted(argument));
      }
      const std::optional<OutputEncoding> named = EncodingNamed(name);
      if (!named) return UsageError("unknown encoding " + Quoted(name) + ": shift_jis or utf-8");
      encoding = *named;
    } else {
      return UsageError("unknown option " + Quoted(argument));
    }
  }
  return PairUp(numbers, encoding);
}

std::string HelpText(std::string_view line_end) {
  static constexpr std::string_view kLines[] = {
      "Usage: powersum [OPTION]... [M N]...",
      "Sums of powers: the sum of k^M for k = 1 ... N in double precision.",
      "",
      "With no numbers, asks for M and N in a dialogue (Japanese texts) until an",
      "exponent below 1 or the end of the input. With numbers, prints the sum of",
      "each pair M N on a line of its own, the number alone, and asks nothing.",
      "",
      "Options:",
      "  -h, --help          show this help and exit",
      "  -V, --version       show the version and the licence and exit",
      "  --encoding=ENC      the dialogue's texts and reports in ENC on every",
      "                      stream: shift_jis (the default) or utf-8, any case;",
      "                      --encoding ENC works as well",
      "  --                  ends the options: every later argument is a number",
      "",
      "A number is read as the dialogue reads a typed line: decimal with an",
      "optional sign, or hexadecimal after $, x, X, 0x or 0X. An argument that",
      "reads as a number is one even when it begins with '-'. M must be 1 or more.",
      "",
      "Exit status:",
      "  0    success",
      "  1    a sum too large for a double, input that is not an integer in the",
      "       dialogue, or a failed read or write",
      "  2    a usage error: an unknown option, an argument that is not an",
      "       integer, an exponent below 1, an exponent without its N",
      "  130  interrupted (Ctrl+C)",
      "",
      "See man powersum for more.",
  };
  std::string text;
  for (const std::string_view line : kLines) {
    text += line;
    text += line_end;
  }
  return text;
}

std::string VersionText(std::string_view line_end) {
  return std::string(kProgramName) + " " + POWERSUM_VERSION + std::string(line_end) +
         "MIT License" + std::string(line_end);
}

void RunCommandLine(int argc, char** argv) {
  // Reading the arguments allocates: a failure there is reported like any
  // other at start-up.
  InstallRunHandlers();
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  // No argument at all: the dialogue, exactly as the program has always run.
  if (arguments.empty()) RunProgram();

  static const Command command = ParseCommandLine(arguments);
  command_to_run = &command;
  platform::SelectOutputEncoding(command.encoding);
  // Better no run than one in another encoding than asked for.
  const bool encoding_available = platform::CanWriteEncoding(command.encoding);
  void (*body)() = nullptr;
  switch (command.kind) {
    case Kind::kDialogue:
      if (encoding_available) RunProgram();
      body = &ReportEncodingUnavailable;
      break;
    case Kind::kSums:
      body = &WriteSums;
      break;
    case Kind::kHelp:
      body = &WriteHelp;
      break;
    case Kind::kVersion:
      body = &WriteVersion;
      break;
    case Kind::kUsageError:
      body = &ReportUsageError;
      break;
  }
  RunProgramWith(platform::SystemStandardIo(), body);
}

}  // namespace powersum
