#include "frame/command_line.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>

#include "console/console.h"
#include "dialogue/power_sum.h"
#include "errors/errors.h"
#include "frame/program.h"
#include "platform/exit_status.h"
#include "platform/output_encoding.h"
#include "platform/process.h"
#include "platform/reader_gone.h"
#include "platform/result_codes.h"
#include "platform/standard_io.h"
#include "platform/system_error_text.h"
#include "text/escaped_text.h"
#include "text/number_text.h"
#include "text/token.h"

#ifndef POWERSUM_VERSION
#error "POWERSUM_VERSION comes from the project's version (CMakeLists.txt)"
#endif
#ifndef POWERSUM_COPYRIGHT
#error "POWERSUM_COPYRIGHT comes from LICENSE's copyright line (cmake/license.cmake)"
#endif

namespace powersum {
namespace {

using Kind = Command::Kind;
using platform::OutputEncoding;

constexpr std::string_view kProgramName = "powersum";
// The line behind a usage error, as the GNU tools word it.
constexpr std::string_view kTryHelp = "Try 'powersum --help' for more information.";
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
  command.error = std::move(message);
  return command;
}

Command Only(Kind kind) {
  Command command;
  command.kind = kind;
  return command;
}

// An argument as a message shows it: between quotes, every byte that is
// not printable ASCII escaped, so that it can neither break the message's
// line nor send a terminal a control sequence, and a quote of its own
// escaped, so that the quotes around it stand out.
std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : EscapeBytes(text)) {
    if (c == '\'') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// "-5", "-99999999999" and "-1x" are numbers, right or wrong; "-x", "-$1F"
// and "--help" options. A lone "-" is neither, and taken for a number.
bool IsOption(std::string_view argument) {
  return argument.size() > 1 && argument.front() == '-' && !IsDecimalDigit(argument[1]);
}

// The number an argument stands for, or the usage error that it stands for
// none.
std::variant<std::int32_t, Command> NumberOf(std::string_view argument) {
  using NumberKind = ArgumentNumber::Kind;
  const ArgumentNumber number = ReadArgumentNumber(argument);
  switch (number.kind) {
    case NumberKind::kInteger:
      return number.value;
    case NumberKind::kOutOfRange:
      return UsageError(Quoted(argument) + " is out of range: integers run from " +
                        std::to_string(std::numeric_limits<std::int32_t>::min()) + " to " +
                        std::to_string(std::numeric_limits<std::int32_t>::max()));
    case NumberKind::kTooLong:
      return UsageError(Quoted(argument) + " is too long: a number has at most " +
                        std::to_string(kMaxTokenLength) + " characters");
    case NumberKind::kNoInteger:
      break;
  }
  return UsageError(Quoted(argument) + " is not an integer");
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

// --- The help's last lines, which speak of the system the program runs
// on: how Ctrl+C ends it, and where to read more.
#ifdef _WIN32
// Windows ends a console program on Ctrl+C with the system's own exit code
// (the program installs no handler of its own), and the ZIP holds the
// README.txt.
constexpr std::string_view kSystemHelpLines[] = {
    "  0xC000013A  interrupted (Ctrl+C): Windows' STATUS_CONTROL_C_EXIT,",
    "       which cmd shows as %ERRORLEVEL% -1073741510",
    "",
    "See README.txt for more.",
};
#else
constexpr std::string_view kSystemHelpLines[] = {
    "  130  interrupted (Ctrl+C)",
    "",
    "See man powersum for more.",
};
#endif

void AppendLines(std::string& text, std::span<const std::string_view> lines,
                 std::string_view line_end) {
  for (const std::string_view line : lines) {
    text += line;
    text += line_end;
  }
}

// --- The run.

// One write of one line. The line is ASCII: arguments it quotes are
// escaped. A terminal is shown it as it is, unconverted, so that the
// backslash of an escape stays a backslash whatever the terminal's set.
void WriteStandardErrorLine(std::string_view message) {
  std::string line(kProgramName);
  line.append(": ").append(message).append(platform::kTextLineEnd);
  platform::WriteStandardError(line, platform::TextOrigin::kFileSystem);
}

// What a failed write of an English mode says after "write error: ".
std::string WriteErrorText(std::int32_t error) {
  if (error == platform::kOutputNotOpen || error == platform::kOutputCannotOpen) {
    return "no standard output";
  }
  return platform::SystemErrorText(error);
}

// One output statement, written out at once on any standard output, so
// that a failed write is reported at the line that failed rather than lost
// in the end's write-out, and a reader of a pipe gets each line as it is
// made. The English modes report a failed write in English, as one line
// on standard error; the dialogue's report is for the dialogue.
void WriteOutputText(std::string_view text) {
  WriteText(text);
  EndOutputStatement();
  std::int32_t error = PendingResult();
  DiscardPendingResult();
  if (error == 0) error = FlushConsole();
  if (error != 0) {
    // A reader that has gone ends the run as the standard tools end,
    // unless the parent asked otherwise by ignoring the signal.
    platform::EndIfReaderGone(error);
    WriteStandardErrorLine("write error: " + WriteErrorText(error));
    EndRun(platform::kExitFatalError);
  }
}

void ReportEncodingUnavailable(platform::EncodingProblem problem) {
  WriteStandardErrorLine(problem == platform::EncodingProblem::kNoMemory
                             ? "cannot write UTF-8: not enough memory for the CP932 converter"
                             : "cannot write UTF-8: this system has no CP932 converter");
  EndRun(platform::kExitFatalError);
}

void ReportUsageError(std::string_view error) {
  WriteStandardErrorLine(std::string(error) + std::string(platform::kTextLineEnd) +
                         std::string(kTryHelp));
  EndRun(platform::kExitUsageError);
}

// The pairs in order; the first that overflows ends the run with status 1,
// the lines before it standing and the pairs behind it not computed.
void WriteSums(const std::vector<SumRequest>& sums) {
  for (const SumRequest& sum : sums) {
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

// What the command asks for, between the run's start-up and its end.
void RunCommand(const Command& command, platform::EncodingProblem encoding_problem) {
  switch (command.kind) {
    case Kind::kDialogue:
      // Only reached when the encoding asked for cannot be written.
      ReportEncodingUnavailable(encoding_problem);
      break;
    case Kind::kSums:
      WriteSums(command.sums);
      break;
    case Kind::kHelp:
      WriteOutputText(HelpText(platform::kTextLineEnd));
      break;
    case Kind::kVersion:
      WriteOutputText(VersionText(platform::kTextLineEnd));
      break;
    case Kind::kUsageError:
      ReportUsageError(command.error);
      break;
  }
}

}  // namespace

ArgumentNumber ReadArgumentNumber(std::string_view argument) {
  using NumberKind = ArgumentNumber::Kind;
  const auto is_blank = [](char c) { return IsBlank(static_cast<std::uint8_t>(c)); };
  TokenCollector token;
  std::size_t used = 0;
  while (used < argument.size() &&
         token.Offer(static_cast<std::uint8_t>(argument[used])) != TokenCollector::Step::kLeave) {
    ++used;
  }
  // A cut token's bytes run on to the next blank (or Ctrl+Z, which no
  // number holds).
  std::string_view whole = token.Token();
  if (token.Cut()) {
    const std::size_t start = used - whole.size();
    while (used < argument.size() && !is_blank(argument[used]) &&
           static_cast<std::uint8_t>(argument[used]) != kEndOfInputByte) {
      ++used;
    }
    whole = argument.substr(start, used - start);
  }
  const std::string_view rest = argument.substr(used);
  if (!std::all_of(rest.begin(), rest.end(), is_blank)) return {NumberKind::kNoInteger};
  const TokenValue value = ReadToken(whole);
  // Too long only when its characters are a number's: a long word is no
  // integer at any length.
  if (token.Cut()) {
    return {value.kind == TokenValue::Kind::kNoInteger ? NumberKind::kNoInteger
                                                       : NumberKind::kTooLong};
  }
  switch (value.kind) {
    case TokenValue::Kind::kInteger:
      return {NumberKind::kInteger, value.value};
    case TokenValue::Kind::kOutOfRange:
      return {NumberKind::kOutOfRange};
    case TokenValue::Kind::kNoInteger:
      break;
  }
  return {NumberKind::kNoInteger};
}

Command ParseCommandLine(std::span<const std::string_view> arguments) {
  OutputEncoding encoding = OutputEncoding::kShiftJis;
  std::vector<std::int32_t> numbers;
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (options_ended || !IsOption(argument)) {
      std::variant<std::int32_t, Command> number = NumberOf(argument);
      if (Command* error = std::get_if<Command>(&number)) return std::move(*error);
      numbers.push_back(std::get<std::int32_t>(number));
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
      "optional sign, or hexadecimal after $, x, X, 0x or 0X (32 bits, $FFFFFFFF",
      "is -1), at most 32 characters, from -2147483648 to 2147483647. An argument",
      "that begins with '-' and a digit is a number. M must be 1 or more.",
      "",
      "Exit status:",
      "  0    success",
      "  1    a sum too large for a double, input that is not an integer in the",
      "       dialogue, or a failed read or write",
      "  2    a usage error: an unknown option, an argument that is not an",
      "       integer, is out of range or is too long, an exponent below 1, an",
      "       exponent without its N",
  };
  std::string text;
  AppendLines(text, kLines, line_end);
  AppendLines(text, kSystemHelpLines, line_end);
  return text;
}

std::string VersionText(std::string_view line_end) {
  const std::string lines[] = {
      std::string(kProgramName) + " " + POWERSUM_VERSION,
      "Copyright (C) " POWERSUM_COPYRIGHT,
      "License MIT: <https://opensource.org/licenses/MIT>",
      "This is free software: you are free to change and redistribute it.",
      "There is NO WARRANTY, to the extent permitted by law.",
  };
  std::string text;
  for (const std::string& line : lines) text += line + std::string(line_end);
  return text;
}

void RunCommandLine(int argc, char** argv) {
  // Before the program sets its own action for the signal.
  platform::NoteInheritedPipeSignal();
  // Reading the arguments allocates: a failure there is reported like any
  // other at start-up.
  InstallRunHandlers();
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  // No argument at all: the dialogue, exactly as the program has always run.
  if (arguments.empty()) RunProgram();

  const Command command = ParseCommandLine(arguments);
  platform::SelectOutputEncoding(command.encoding);
  // Better no run than one in another encoding than asked for: what the
  // encoding takes is made ready before the dialogue writes its first byte.
  const platform::EncodingProblem encoding_problem = command.kind == Kind::kDialogue
                                                         ? platform::PrepareOutputEncoding()
                                                         : platform::EncodingProblem::kNone;
  if (command.kind == Kind::kDialogue && encoding_problem == platform::EncodingProblem::kNone) {
    RunProgram();
  }
  RunProgramWith(platform::SystemStandardIo(),
                 [&command, encoding_problem] { RunCommand(command, encoding_problem); });
}

}  // namespace powersum
