// Standard input and output over the runtime's read and write of
// descriptors 0, 1 and 2: real descriptors under Node, the page's streams
// in its worker. No signals, no terminal modes: a terminal under Node is
// read as the system hands its lines over.
#include "platform/standard_io.h"

#include <errno.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/output_encoding.h"
#include "platform/web/error_numbers.h"
#include "platform/web/runtime.h"
#include "platform/web/utf8_text.h"

namespace powersum::platform {
namespace {

// powersum_stream_kind's answers.
constexpr int kNoStream = 0;
constexpr int kCharacterDevice = 1;

constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;

// Writes all of `bytes` to `fd`; the failure's result code, or 0.
int WriteAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t count = write(fd, bytes, size);
    if (count >= 0) {
      bytes += count;
      size -= static_cast<std::size_t>(count);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      powersum_wait_for_stream(fd);
      continue;
    }
    return ResultCodeOfRuntimeError(errno, /*reading=*/false);
  }
  return 0;
}

int WriteText(int fd, std::string_view text) {
  return WriteAll(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

class WebStandardIo final : public StandardIo {
 public:
  bool OpenInput() override {
    if (powersum_stream_kind(STDIN_FILENO) == kNoStream) return false;
    input_is_terminal_ = powersum_is_terminal(STDIN_FILENO) == 1;
    return true;
  }

  OutputKind OpenOutput() override {
    const int kind = powersum_stream_kind(STDOUT_FILENO);
    if (kind == kNoStream) return OutputKind::kUnavailable;
    if (SelectedOutputEncoding() == OutputEncoding::kUtf8) utf8_ = std::make_unique<Utf8Text>();
    return kind == kCharacterDevice ? OutputKind::kCharacterDevice : OutputKind::kFileOrPipe;
  }

  ReadResult Read(std::uint8_t* buffer, std::size_t capacity) override {
    if (capacity == 0) return {};
    if (line_feed_pending_) {
      line_feed_pending_ = false;
      buffer[0] = kLineFeed;
      return {1, 0};
    }
    for (;;) {
      const ssize_t count = read(STDIN_FILENO, buffer, capacity);
      if (count >= 0) return TypedLineEnd(buffer, static_cast<std::size_t>(count));
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        powersum_wait_for_stream(STDIN_FILENO);
        continue;
      }
      return {0, ResultCodeOfRuntimeError(errno, /*reading=*/true)};
    }
  }

  int Write(const std::uint8_t* bytes, std::size_t size) override {
    powersum_program_bytes(bytes, static_cast<int>(size));
    if (!utf8_) return WriteAll(STDOUT_FILENO, bytes, size);
    return WriteText(STDOUT_FILENO, utf8_->Convert(bytes, size));
  }

  // Nothing runs behind the program's back here (no signal, no fault
  // handler of the program's), so every write is an ordinary one; only
  // the texts the report made ready in the shown form go out unconverted.
  int WriteShownFromFault(const std::uint8_t* bytes, std::size_t size) override {
    return WriteAll(STDOUT_FILENO, bytes, size);
  }
  bool ConvertsText() const override { return utf8_ != nullptr; }
  int WriteFileSystemBytes(const std::uint8_t* bytes, std::size_t size) override {
    powersum_program_bytes(bytes, static_cast<int>(size));
    return WriteAll(STDOUT_FILENO, bytes, size);
  }
  void WriteNotice(std::string_view line) override { WriteText(STDERR_FILENO, line); }

 private:
  // A terminal hands over a typed line ending in LF; the console's lines
  // end at CR, as a console's typed lines do: the LF becomes CR LF, its LF
  // handed on by the next read.
  ReadResult TypedLineEnd(std::uint8_t* buffer, std::size_t count) {
    if (input_is_terminal_ && count > 0 && buffer[count - 1] == kLineFeed) {
      buffer[count - 1] = kCarriageReturn;
      line_feed_pending_ = true;
    }
    return {count, 0};
  }

  bool input_is_terminal_ = false;
  bool line_feed_pending_ = false;
  std::unique_ptr<Utf8Text> utf8_;  // null: the bytes go out unchanged
};

}  // namespace

// No line editing here: a terminal's lines come as the system edits them.
StandardIo& SystemStandardIo(LineEditing) {
  static WebStandardIo standard_io;
  return standard_io;
}

}  // namespace powersum::platform
