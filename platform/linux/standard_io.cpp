#include "platform/standard_io.h"

#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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

// The character set of the user's locale, without touching the process's
// own locale; empty when the locale cannot be loaded.
std::string UserCodeset() {
  const locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return {};
  std::string codeset = nl_langinfo_l(CODESET, user);
  freelocale(user);
  return codeset;
}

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
  if (isatty(output_fd_) == 1) {
    const std::string codeset = UserCodeset();
    if (!codeset.empty() && !IsShiftJisCodeset(codeset)) {
      terminal_text_ = std::make_unique<TerminalText>(codeset.c_str());
      if (!terminal_text_->Ready()) terminal_text_.reset();
    }
  }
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
  }
  return {typed_lines_.Deliver(buffer, capacity), 0};
}

int FdStandardIo::Write(const std::uint8_t* bytes, std::size_t size) {
  if (!terminal_text_) return WriteAll(calls_, output_fd_, bytes, size);
  const std::string shown = terminal_text_->Convert(bytes, size);
  return WriteAll(calls_, output_fd_, reinterpret_cast<const std::uint8_t*>(shown.data()),
                  shown.size());
}

StandardIo& SystemStandardIo() {
  static FdStandardIo standard_io(STDIN_FILENO, STDOUT_FILENO);
  return standard_io;
}

}  // namespace powersum::platform
