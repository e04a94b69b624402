#include "platform/standard_io.h"

#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <string_view>

#include "platform/linux/errno_codes.h"
#include "platform/linux/fd_standard_io.h"
#include "platform/linux/terminal_guard.h"
#include "platform/linux/whole_write.h"
#include "platform/result_codes.h"
#include "platform/shift_jis.h"

namespace powersum::platform {
namespace {

// A descriptor left in non-blocking mode (by whoever handed it over) says
// EAGAIN when it has nothing to give: no failure of the stream. Waits until
// it has; false when even waiting fails.
bool WaitForInput(int fd) {
  pollfd wait_for{fd, POLLIN, 0};
  for (;;) {
    const int ready = poll(&wait_for, 1, -1);
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// One read of `fd`, retried when a signal interrupts it or the descriptor
// has nothing yet.
ReadResult ReadOnce(const StreamCalls& calls, int fd, std::uint8_t* buffer, std::size_t capacity) {
  while (true) {
    const ssize_t count = calls.read(fd, buffer, capacity);
    if (count >= 0) return {static_cast<std::size_t>(count), 0};
    const int error = errno;
    if (error == EINTR) continue;
    if (IsWouldBlock(error) && WaitForInput(fd)) continue;
    return {0, ResultCodeOfLinuxError(error, /*reading=*/true)};
  }
}

// Writes all of `bytes` (WriteWhole); the failure's result code, or 0.
int WriteAll(const StreamCalls& calls, int fd, const std::uint8_t* bytes, std::size_t size,
             Stall stall = Stall::kWaited, bool terminal = false) {
  const int error = WriteWhole(calls.write, fd, bytes, size, stall, terminal);
  return error == 0 ? 0 : ResultCodeOfLinuxError(error, /*reading=*/false);
}

int WriteText(const StreamCalls& calls, int fd, std::string_view text, bool terminal) {
  return WriteAll(calls, fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                  Stall::kWaited, terminal);
}

constexpr std::uint8_t kLineFeed = 0x0A;

}  // namespace

void FdStandardIo::Prepare() {
  if (ready_) return;
  terminal_text_ = ShownTextFor(output_fd_);
  if (line_editing_ && isatty(input_fd_) == 1) {
    line_editor_ = LineEditor::Start(input_fd_, output_fd_);
  }
  ready_ = true;
}

bool FdStandardIo::OpenInput() {
  struct stat status;
  if (fstat(input_fd_, &status) != 0) return false;
  input_is_terminal_ = isatty(input_fd_) == 1;
  Prepare();
  return true;
}

OutputKind FdStandardIo::OpenOutput() {
  struct stat status;
  if (fstat(output_fd_, &status) != 0) return OutputKind::kUnavailable;
  Prepare();
  if (!S_ISCHR(status.st_mode)) return OutputKind::kFileOrPipe;
  output_is_terminal_ = isatty(output_fd_) == 1;
  return OutputKind::kCharacterDevice;
}

ReadResult FdStandardIo::Read(std::uint8_t* buffer, std::size_t capacity) {
  if (capacity == 0) return {};
  if (!input_is_terminal_) return ReadOnce(calls_, input_fd_, buffer, capacity);

  // Bytes of an earlier line that did not fit go first; the terminal is
  // read only once they are all handed on.
  if (typed_lines_.Empty()) {
    if (!line_editor_) WaitForTheTerminal(input_fd_, TerminalUse::kRead);
    const ReadResult typed =
        line_editor_
            ? line_editor_->Read(typed_lines_.Space(), typed_lines_.SpaceSize(), screen_line_)
            : ReadOnce(calls_, input_fd_, typed_lines_.Space(), typed_lines_.SpaceSize());
    if (typed.error != 0 || typed.count == 0) return typed;  // Ctrl+D reads 0 bytes
    typed_lines_.Received(typed.count);
    if (typed_lines_.Space()[typed.count - 1] == kLineFeed) {
      screen_line_open_ = false;
      screen_line_.clear();
    }
  }
  return {typed_lines_.Deliver(buffer, capacity), 0};
}

void FdStandardIo::NoteScreenLine(std::string_view shown) noexcept {
  if (!output_is_terminal_ || !line_editing_) return;
  const std::size_t line_end = shown.find_last_of("\r\n");
  if (line_end != std::string_view::npos) {
    screen_line_.clear();
    shown.remove_prefix(line_end + 1);
  }
  try {
    screen_line_ += shown;
  } catch (const std::bad_alloc&) {
    // Only the line drawn again after Ctrl+Z is at stake; a write never
    // throws, which the console's statements rely on.
    screen_line_.clear();
  }
}

int FdStandardIo::Write(const std::uint8_t* bytes, std::size_t size) {
  if (output_is_terminal_ && size > 0) screen_line_open_ = bytes[size - 1] != kLineFeed;
  if (!terminal_text_) {
    NoteScreenLine({reinterpret_cast<const char*>(bytes), size});
    return WriteAll(calls_, output_fd_, bytes, size, Stall::kWaited, output_is_terminal_);
  }
  try {
    const std::string shown = terminal_text_->Convert(bytes, size);
    prepared_.Restart(*terminal_text_);
    NoteScreenLine(shown);
    return WriteText(calls_, output_fd_, shown, output_is_terminal_);
  } catch (const std::bad_alloc&) {
    prepared_.Restart(*terminal_text_);
    return ENOMEM;  // a failed write like any other, never an exception
  }
}

void FdStandardIo::Buffered(const std::uint8_t* bytes, std::size_t size) {
  if (!terminal_text_) return;
  try {
    prepared_.Add(*terminal_text_, bytes, size);
  } catch (const std::bad_alloc&) {
    prepared_.Lose();
  }
}

int FdStandardIo::WriteFromFault(const std::uint8_t* bytes, std::size_t size) {
  if (!terminal_text_) return WriteAll(calls_, output_fd_, bytes, size, Stall::kBounded);
  if (const PreparedOutput::Form form = prepared_.FormOf(size); form.prepared) {
    return WriteAll(calls_, output_fd_, reinterpret_cast<const std::uint8_t*>(form.bytes.data()),
                    form.bytes.size(), Stall::kBounded);
  }
  // Nothing prepared for these bytes, and no converter here: ASCII goes out
  // as it is, every other character as a question mark, which every
  // character set has.
  std::uint8_t shown[128];
  std::size_t count = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] < 0x80) {
      shown[count++] = bytes[i];
    } else {
      shown[count++] = '?';
      if (IsShiftJisLeadByte(bytes[i])) ++i;
    }
    if (count == sizeof shown) {
      if (const int error = WriteAll(calls_, output_fd_, shown, count, Stall::kBounded);
          error != 0) {
        return error;
      }
      count = 0;
    }
  }
  return WriteAll(calls_, output_fd_, shown, count, Stall::kBounded);
}

int FdStandardIo::WriteShownFromFault(const std::uint8_t* bytes, std::size_t size) {
  return WriteAll(calls_, output_fd_, bytes, size, Stall::kBounded);
}

int FdStandardIo::WriteFileSystemBytes(const std::uint8_t* bytes, std::size_t size) {
  if (output_is_terminal_ && size > 0) screen_line_open_ = bytes[size - 1] != kLineFeed;
  NoteScreenLine({reinterpret_cast<const char*>(bytes), size});
  return WriteAll(calls_, output_fd_, bytes, size, Stall::kWaited, output_is_terminal_);
}

void FdStandardIo::WriteNotice(std::string_view line) {
  const bool error_is_terminal = isatty(error_fd_) == 1;
  if (error_is_terminal && screen_line_open_) {
    // On the screen the notice would follow a prompt on its line.
    WriteText(calls_, error_fd_, "\r\n", true);
    screen_line_open_ = false;
  }
  // English and the program's file name, which is shown as the file system
  // (or, with UTF-8 output, as UTF-8) spells it: nothing to convert.
  WriteText(calls_, error_fd_, line, error_is_terminal);
}

void FdStandardIo::FinishOutput() {
  if (screen_line_open_) WriteText(calls_, output_fd_, "\r\n", output_is_terminal_);
  screen_line_open_ = false;
}

StandardIo& SystemStandardIo(LineEditing editing) {
  static FdStandardIo standard_io(STDIN_FILENO, STDOUT_FILENO);
  if (editing == LineEditing::kAtATerminal) standard_io.EnableLineEditing();
  return standard_io;
}

}  // namespace powersum::platform
