// Standard error as the last resort of a report, and the conversion of the
// program's texts for a terminal on standard output or standard error.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/shown_text.h"
#include "platform/linux/terminal_text.h"
#include "platform/linux/whole_write.h"
#include "platform/process.h"

namespace powersum::platform {
namespace {

// The conversions for the standard streams that are terminals of another
// character set than Shift_JIS; null for the others.
std::unique_ptr<TerminalText> output_text;
std::unique_ptr<TerminalText> error_text;

bool WriteToStandardError(std::string_view bytes, Stall stall) {
  const bool terminal = stall == Stall::kWaited && isatty(STDERR_FILENO) == 1;
  return WriteWhole(&write, STDERR_FILENO, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                    bytes.size(), stall, terminal) == 0;
}

}  // namespace

void PrepareProcess() {
  output_text = ShownTextFor(STDOUT_FILENO);
  error_text = ShownTextFor(STDERR_FILENO);
}

std::size_t TerminalForm(StandardStream stream, std::string_view text, char* out,
                         std::size_t capacity) {
  TerminalText* shown = (stream == StandardStream::kOutput ? output_text : error_text).get();
  if (shown != nullptr) return shown->ConvertText(text, out, capacity);
  const std::size_t size = text.size() < capacity ? text.size() : capacity;
  text.copy(out, size);
  return size;
}

void WriteStandardError(std::string_view bytes, TextOrigin origin) {
  if (origin == TextOrigin::kFileSystem) {
    WriteToStandardError(bytes, Stall::kWaited);
    return;
  }
  // Four bytes for every byte of Shift_JIS is the most any character set
  // takes (a half-width katakana in GB18030).
  std::string shown(bytes.size() * 4, '\0');
  shown.resize(TerminalForm(StandardStream::kError, bytes, shown.data(), shown.size()));
  WriteToStandardError(shown, Stall::kWaited);
}

bool WriteStandardErrorFromFault(std::string_view bytes) {
  return WriteToStandardError(bytes, Stall::kBounded);
}

}  // namespace powersum::platform
