#include "platform/standard_io.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/linux/fd_standard_io.h"

namespace powersum::platform {
namespace {

// One read of `fd`, retried when a signal interrupts it.
ReadResult ReadOnce(const StreamCalls& calls, int fd, std::uint8_t* buffer, std::size_t capacity) {
  while (true) {
    const ssize_t count = calls.read(fd, buffer, capacity);
    if (count >= 0) return {static_cast<std::size_t>(count), 0};
    if (errno != EINTR) return {0, errno};
  }
}

// Writes all of `bytes`, going on after partial writes and interruptions.
int WriteAll(const StreamCalls& calls, int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = calls.write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes nothing would loop for ever; no device should
    // answer so, but if one does it is an I/O failure.
    if (written == 0) return EIO;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

int WriteText(const StreamCalls& calls, int fd, std::string_view text) {
  return WriteAll(calls, fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

constexpr std::uint8_t kLineFeed = 0x0A;

}  // namespace

bool FdStandardIo::OpenInput() {
  struct stat status;
  if (fstat(input_fd_, &status) != 0) return false;
  input_is_terminal_ = isatty(input_fd_) == 1;
  return true;
}

OutputKind FdStandardIo::OpenOutput() {
  struct stat status;
  if (fstat(output_fd_, &status) != 0) return OutputKind::kUnavailable;
  if (!S_ISCHR(status.st_mode)) return OutputKind::kFileOrPipe;
  output_is_terminal_ = isatty(output_fd_) == 1;
  terminal_text_ = TerminalTextFor(output_fd_);
  return OutputKind::kCharacterDevice;
}

ReadResult FdStandardIo::Read(std::uint8_t* buffer, std::size_t capacity) {
  if (capacity == 0) return {};
  if (!input_is_terminal_) return ReadOnce(calls_, input_fd_, buffer, capacity);

  // Bytes of an earlier line that did not fit go first; the terminal is
  // read only once they are all handed on.
  if (typed_lines_.Empty()) {
    const ReadResult typed =
        ReadOnce(calls_, input_fd_, typed_lines_.Space(), typed_lines_.SpaceSize());
    if (typed.error != 0 || typed.count == 0) return typed;  // Ctrl+D reads 0 bytes
    typed_lines_.Received(typed.count);
    if (typed_lines_.Space()[typed.count - 1] == kLineFeed) screen_line_open_ = false;
  }
  return {typed_lines_.Deliver(buffer, capacity), 0};
}

int FdStandardIo::Write(const std::uint8_t* bytes, std::size_t size) {
  if (output_is_terminal_ && size > 0) screen_line_open_ = bytes[size - 1] != kLineFeed;
  if (!terminal_text_) return WriteAll(calls_, output_fd_, bytes, size);
  return WriteText(calls_, output_fd_, terminal_text_->Convert(bytes, size));
}

int FdStandardIo::WriteFileSystemBytes(const std::uint8_t* bytes, std::size_t size) {
  if (output_is_terminal_ && size > 0) screen_line_open_ = bytes[size - 1] != kLineFeed;
  return WriteAll(calls_, output_fd_, bytes, size);
}

void FdStandardIo::WriteNotice(std::string_view line) {
  const std::unique_ptr<TerminalText> shown = TerminalTextFor(error_fd_);
  if (isatty(error_fd_) == 1 && screen_line_open_) {
    // On the screen the notice would follow a prompt on its line.
    WriteText(calls_, error_fd_, "\r\n");
    screen_line_open_ = false;
  }
  if (!shown) {
    WriteText(calls_, error_fd_, line);
    return;
  }
  WriteText(calls_, error_fd_,
            shown->Convert(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
}

void FdStandardIo::FinishOutput() {
  if (screen_line_open_) WriteText(calls_, output_fd_, "\r\n");
  screen_line_open_ = false;
}

StandardIo& SystemStandardIo() {
  static FdStandardIo standard_io(STDIN_FILENO, STDOUT_FILENO);
  return standard_io;
}

}  // namespace powersum::platform
