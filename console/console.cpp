#include "console/console.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "console/input_stream.h"
#include "console/output_stream.h"
#include "errors/errors.h"
#include "platform/output_encoding.h"
#include "platform/process.h"
#include "platform/result_codes.h"
#include "text/integer_text.h"
#include "text/number_text.h"
#include "text/shell_word.h"
#include "text/token.h"

namespace powersum {
namespace {

// Everything the console holds for the run. The streams record into
// `pending`: a later code replaces an earlier one.
struct Console {
  explicit Console(platform::StandardIo& io)
      : io(&io), input(&io, &pending), output(&io, &pending) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  platform::StandardIo* io;
  std::int32_t pending = 0;
  bool lone_line_feed_noted = false;
  InputStream input;
  OutputStream output;
};

std::optional<Console>& Bound() {
  static std::optional<Console> console;
  return console;
}

// The bound console as the fault handler finds it: a plain pointer, read
// without the guarded initialisation of a function's static.
std::atomic<Console*> console_for_fault{nullptr};

Console& State() {
  std::optional<Console>& console = Bound();
  if (!console) console.emplace(platform::NoStandardIo());
  return *console;
}

// Said once, the first time a line of a file or pipe ends in a lone LF:
// the answer is then not what the user meant, and nothing else would say
// why. A terminal's typed lines never get here: they end in CR LF. The
// program is named as the error report names it, by its file name.
constexpr std::string_view kLoneLineFeedNotice =
    ": warning: a line of the input ends in LF alone, but lines end at CR (or CR LF), "
    "so everything up to the next CR was skipped as part of that line; convert the line ends "
    "first, e.g. ";
// How the notice's reader converts the line ends, in the system's own way;
// the program's name follows, quoted for that shell where it must be.
#ifdef _WIN32
// PowerShell hands each line of the file to a program with CR LF.
constexpr std::string_view kLineEndConversion = "in PowerShell: Get-Content FILE | ";
#else
constexpr std::string_view kLineEndConversion = "sed 's/$/\\r/' FILE | ";
#endif

void NoteLoneLineFeed() {
  Console& console = State();
  if (console.lone_line_feed_noted) return;
  console.lone_line_feed_noted = true;
  const std::string_view name = platform::ProgramFileName();
  std::string notice(name);
  notice += kLoneLineFeedNotice;
  notice += kLineEndConversion;
  notice += SystemCommandWord(name);
  notice += platform::kTextLineEnd;
  console.io->WriteNotice(notice);
}

}  // namespace

void BindConsole(platform::StandardIo& io) {
  console_for_fault = nullptr;
  Bound().reset();
  Bound().emplace(io);
  console_for_fault = &*Bound();
}

std::int32_t ReadInteger() {
  InputStream& input = State().input;

  // The blank or Ctrl+Z that ends the token stays for SkipLine; after the
  // 32nd byte nothing more is looked at.
  TokenCollector token;
  while (true) {
    const TokenCollector::Step step = token.Offer(input.Peek());
    if (step == TokenCollector::Step::kLeave) break;
    input.Take();
    if (step == TokenCollector::Step::kTakeLast) break;
  }
  // The end of the input before any token: 0, and nothing to report.
  if (token.Token().empty()) return 0;

  const std::optional<std::int32_t> value = ConvertToken(token.Token());
  if (!value) {
    State().pending = platform::kInvalidNumber;
    return 0;
  }
  return *value;
}

void SkipLine() {
  constexpr std::uint8_t kCarriageReturn = 0x0D;
  constexpr std::uint8_t kLineFeed = 0x0A;
  InputStream& input = State().input;

  // A lone LF is no line end: only a CR is.
  while (true) {
    const std::uint8_t byte = input.Peek();
    if (byte == kEndOfInputByte) return;
    input.Take();
    if (byte == kCarriageReturn) break;
    if (byte == kLineFeed) NoteLoneLineFeed();
  }
  if (input.Peek() == kLineFeed) input.Take();
}

void WriteText(std::string_view bytes) { State().output.Append(bytes); }

void WriteFileSystemText(std::string_view bytes) { State().output.AppendFileSystemBytes(bytes); }

void WriteInteger(std::int32_t value, int width) {
  constexpr std::string_view kSpaces = "                ";
  OutputStream& output = State().output;
  const IntegerText text = FormatInteger(value);
  std::size_t padding =
      width > static_cast<int>(text.size) ? static_cast<std::size_t>(width) - text.size : 0;
  // Padding and digits are one text: a failed write drops what follows.
  while (padding > 0) {
    const std::size_t part = std::min(padding, kSpaces.size());
    if (!output.Append(kSpaces.substr(0, part))) return;
    padding -= part;
  }
  output.Append(text.View());
}

void WriteReal(double value) {
  const RealText text = FormatReal(value);
  State().output.Append(text.View());
}

void WriteLineEnd() { State().output.Append("\r\n"); }

void EndOutputStatement() { State().output.EndStatement(); }

// Not inlined, so that its return address is the code address just behind
// the call in the statement that failed.
[[gnu::noinline]] void CheckResult() {
  Console& console = State();
  const std::int32_t code = console.pending;
  if (code == 0) return;
  console.pending = 0;
  EInOutError error = BuildInOutError(code);
  error.SetErrorAddress(__builtin_return_address(0));
  throw error;
}

std::int32_t PendingResult() { return State().pending; }

std::int32_t CloseConsole() { return State().output.Close(); }

std::int32_t FlushConsole() { return State().output.Flush(); }

void CloseInput() { State().input.Close(); }

void DiscardPendingResult() { State().pending = 0; }

bool OutputOpenForFault() {
  Console* console = console_for_fault;
  return console != nullptr && console->output.IsOpen();
}

bool OutputConvertsText() {
  return OutputOpenForFault() && console_for_fault.load()->output.ConvertsText();
}

int WriteOutFromFault() {
  if (!OutputOpenForFault()) return -1;
  return console_for_fault.load()->output.WriteOutFromFault();
}

int WriteShownFromFault(std::string_view bytes) {
  if (!OutputOpenForFault()) return -1;
  return console_for_fault.load()->output.WriteShownFromFault(bytes);
}

int WriteOutFinishedFromSignal() {
  if (!OutputOpenForFault()) return -1;
  return console_for_fault.load()->output.WriteOutFinishedFromSignal();
}

}  // namespace powersum
