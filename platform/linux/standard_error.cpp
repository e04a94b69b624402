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
#include "platform/shift_jis.h"

namespace powersum::platform {
namespace {

bool WriteToStandardError(std::string_view bytes, Stall stall) {
  // A bounded write skips the isatty call and is passed on as no terminal.
  const bool terminal = stall == Stall::kWaited && isatty(STDERR_FILENO) == 1;
  return WriteWhole(&write, STDERR_FILENO, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                    bytes.size(), stall, terminal) == 0;
}

}  // namespace

// Until this has run, TerminalForm finds no conversion and copies texts unchanged.
void PrepareProcess() { PrepareStandardShownTexts(); }

void NoteStandardErrorUnconverted() {
  if (isatty(STDERR_FILENO) == 1) {
    NoteTerminalTextUnconverted(STDERR_FILENO, UnconvertedBecause::kNoMemory);
  }
}

// Returns the bytes put in `out`, with no terminating zero added.
std::size_t TerminalForm(StandardStream stream, std::string_view text, char* out,
                         std::size_t capacity) {
  TerminalText* shown =
      StandardShownText(stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO);
  if (shown != nullptr) return shown->ConvertText(text, out, capacity);
  // Without a conversion the text is cut to the room: 10 bytes into a capacity of 8 leave 8.
  const std::size_t size = text.size() < capacity ? text.size() : capacity;
  text.copy(out, size);
  return size;
}

void WriteStandardError(std::string_view bytes, TextOrigin origin) {
  // File system bytes are not Shift_JIS, so converting them would garble a name.
  if (origin == TextOrigin::kFileSystem) {
    WriteToStandardError(bytes, Stall::kWaited);
    return;
  }
  // Sized for the most the conversion can grow the text, then shrunk to what TerminalForm wrote.
  // This allocates, which a fault's report must not do.
  std::string shown(bytes.size() * kMostShownBytesPerShiftJisByte, '\0');
  shown.resize(TerminalForm(StandardStream::kError, bytes, shown.data(), shown.size()));
  WriteToStandardError(shown, Stall::kWaited);
}

// Sends the bytes as they are, without TerminalForm or a string; true only when all were written.
bool WriteStandardErrorFromFault(std::string_view bytes) {
  return WriteToStandardError(bytes, Stall::kBounded);
}

}  // namespace powersum::platform
