// The plain-text modes, in English: the sums asked for as arguments, --help,
// --version and the usage errors, each written at once and a failed write
// reported as one line on standard error; and the process entry that
// chooses between them and the dialogue.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "dialogue/power_sum.h"
#include "errors/errors.h"
#include "frame/command_line.h"
#include "frame/help_texts.h"
#include "frame/program.h"
#include "platform/exit_status.h"
#include "platform/output_encoding.h"
#include "platform/process.h"
#include "platform/result_codes.h"
#include "platform/standard_io.h"
#include "platform/system_error_text.h"
#include "text/number_text.h"
#include "text/shell_word.h"

namespace powersum {
namespace {

using Kind = Command::Kind;

// The line behind a usage error, as the GNU tools word it: the command
// between quotes, unless the program's name needs quotes of its own.
std::string TryHelpLine() {
  const std::string command = SystemCommandWord(platform::ProgramFileName()) + " --help";
  const std::string shown = IsQuotedWord(command) ? command : "'" + command + "'";
  return "Try " + shown + " for more information.";
}

// One write of one line, behind the program's name. The line is ASCII:
// arguments it quotes are escaped. A terminal is shown it as it is,
// unconverted, so that the backslash of an escape stays a backslash
// whatever the terminal's set, and the name as the file system spells it.
// A line that fits is put together on the stack: the one that says memory
// has run short must not need the heap itself.
void WriteStandardErrorLine(std::string_view message) {
  const std::array<std::string_view, 4> parts = {platform::ProgramFileName(), ": ", message,
                                                 platform::kTextLineEnd};
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  std::array<char, 512> on_stack;
  std::string on_heap;
  char* line = on_stack.data();
  if (size > on_stack.size()) {
    on_heap.resize(size);
    line = on_heap.data();
  }
  char* end = line;
  for (const std::string_view part : parts) end = std::copy(part.begin(), part.end(), end);
  platform::WriteStandardError({line, size}, platform::TextOrigin::kFileSystem);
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
    WriteStandardErrorLine("write error: " + WriteErrorText(error));
    EndRun(platform::kExitFatalError);
  }
}

[[noreturn]] void ReportEncodingUnavailable(platform::EncodingProblem problem) {
  WriteStandardErrorLine(problem == platform::EncodingProblem::kNoMemory
                             ? "cannot write UTF-8: not enough memory for the CP932 converter"
                             : "cannot write UTF-8: this system has no CP932 converter");
  EndRun(platform::kExitFatalError);
}

void ReportUsageError(std::string_view error) {
  WriteStandardErrorLine(std::string(error) + std::string(platform::kTextLineEnd) + TryHelpLine());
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
void RunCommand(const Command& command) {
  switch (command.kind) {
    case Kind::kDialogue:
      break;  // never here: RunCommandLine runs the dialogue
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

void RunCommandLine(int argc, char** argv) {
  // Before anything can fail for want of memory, so that even that report
  // is in the encoding asked for.
  platform::SelectOutputEncoding(AskedEncoding({argv + 1, argv + argc}));
  // Reading the arguments allocates: a failure there is reported like any
  // other at start-up.
  InstallRunHandlers();
  // No argument at all: the dialogue, exactly as the program has always run.
  if (argc <= 1) RunProgram();
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);

  const Command command = ParseCommandLine(arguments);
  platform::SelectOutputEncoding(command.encoding);
  if (command.kind == Kind::kDialogue) {
    // Better no run than one in another encoding than asked for: what the
    // encoding takes is made ready before the dialogue writes its first
    // byte. Where it cannot be, the line that says so is all the run
    // writes, and it is written before any stream is set up, which could
    // itself want the memory that was missing.
    const platform::EncodingProblem problem = platform::PrepareOutputEncoding();
    if (problem == platform::EncodingProblem::kNone) RunProgram();
    ReportEncodingUnavailable(problem);
  }
  // A reader that has gone ends these runs as it ends the standard tools,
  // by the signal, unless the parent asked otherwise by ignoring it: then
  // the failed write is told.
  RunProgramWith(
      platform::SystemStandardIo(platform::LineEditing::kOff), [&command] { RunCommand(command); },
      BrokenPipe::kAsInherited);
}

}  // namespace powersum
