// Standard input and output as Windows hands them to a console program: the
// process's standard handles, read and written as bytes with no code page
// conversion and no line-end translation; with UTF-8 output selected, the
// text is written in UTF-8 on every kind of handle.
#include "platform/standard_io.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/output_encoding.h"
#include "platform/result_codes.h"
#include "platform/shift_jis.h"
#include "platform/windows/utf8_text.h"

namespace powersum::platform {
namespace {

// GetStdHandle answers INVALID_HANDLE_VALUE on failure and NULL when the
// process simply has no such handle (a GUI parent, or one that closed it).
bool IsValidHandle(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }

// The console asks for 128 bytes at a time; larger requests go in pieces
// that a DWORD holds.
DWORD ChunkSize(std::size_t size) {
  constexpr std::size_t kLargest = 0x7FFFFFFF;
  return static_cast<DWORD>(size < kLargest ? size : kLargest);
}

// The code of a failed call. A failure that the system leaves without a
// code must still fail: 0 would read as success, or as the end of input.
int FailureCode(DWORD error, std::int32_t fallback) {
  return error != ERROR_SUCCESS ? static_cast<int>(error) : fallback;
}

// The named codes are the system's own numbers.
static_assert(kReadFault == ERROR_READ_FAULT && kWriteFault == ERROR_WRITE_FAULT);
static_assert(kFileNotFound == ERROR_FILE_NOT_FOUND && kInvalidFileName == ERROR_PATH_NOT_FOUND &&
              kTooManyOpenFiles == ERROR_TOO_MANY_OPEN_FILES &&
              kAccessDenied == ERROR_ACCESS_DENIED);

class HandleStandardIo final : public StandardIo {
 public:
  bool OpenInput() override {
    input_ = GetStdHandle(STD_INPUT_HANDLE);
    return IsValidHandle(input_);
  }

  OutputKind OpenOutput() override {
    if (SelectedOutputEncoding() == OutputEncoding::kUtf8) utf8_.emplace();
    output_ = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!IsValidHandle(output_)) return OutputKind::kUnavailable;
    switch (GetFileType(output_)) {
      case FILE_TYPE_UNKNOWN:
        // Either the query failed or the system knows no type for the
        // handle; both leave the stream unopened.
        return OutputKind::kUnavailable;
      case FILE_TYPE_CHAR:
        return OutputKind::kCharacterDevice;  // the console, or NUL
      default:
        return OutputKind::kFileOrPipe;  // disk file, pipe, remote
    }
  }

  ReadResult Read(std::uint8_t* buffer, std::size_t capacity) override {
    DWORD count = 0;
    if (ReadFile(input_, buffer, ChunkSize(capacity), &count, nullptr)) return {count, 0};
    const DWORD error = GetLastError();
    // The writing end of a pipe has gone: the input is complete.
    if (error == ERROR_BROKEN_PIPE) return {0, 0};
    // A message-mode pipe hands over the part of a message that fits and
    // says there is more; those bytes are data, and the rest comes with the
    // next read.
    if (error == ERROR_MORE_DATA && count > 0) return {count, 0};
    return {0, FailureCode(error, kReadFault)};
  }

  int Write(const std::uint8_t* bytes, std::size_t size) override {
    if (!utf8_) return WriteBytes(bytes, size);
    const std::string shown = utf8_->Convert(bytes, size);
    return WriteBytes(reinterpret_cast<const std::uint8_t*>(shown.data()), shown.size());
  }

  // The fault path converts nothing: ASCII goes out as it is, every other
  // character as a question mark.
  int WriteFromFault(const std::uint8_t* bytes, std::size_t size) override {
    if (!utf8_) return WriteBytes(bytes, size);
    std::uint8_t shown[128];
    std::size_t count = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const bool ascii = bytes[i] < 0x80;
      shown[count++] = ascii ? bytes[i] : '?';
      if (!ascii && IsShiftJisLeadByte(bytes[i])) ++i;
      if (count == sizeof shown) {
        if (const int error = WriteBytes(shown, count); error != 0) return error;
        count = 0;
      }
    }
    return WriteBytes(shown, count);
  }

  int WriteShownFromFault(const std::uint8_t* bytes, std::size_t size) override {
    return WriteBytes(bytes, size);
  }

  bool ConvertsText() const override { return utf8_.has_value(); }

  void WriteNotice(std::string_view line) override {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (!IsValidHandle(error)) return;
    const std::string shown = utf8_ ? Cp932ToUtf8(line) : std::string(line);
    DWORD written = 0;
    WriteFile(error, shown.data(), ChunkSize(shown.size()), &written, nullptr);
  }

 private:
  int WriteBytes(const std::uint8_t* bytes, std::size_t size) {
    // One call per chunk, and its count is not compared: a console on a
    // double-byte code page may report characters rather than bytes, and
    // writing the "rest" again would duplicate text on the screen.
    while (size > 0) {
      const DWORD chunk = ChunkSize(size);
      DWORD written = 0;
      if (!WriteFile(output_, bytes, chunk, &written, nullptr)) {
        return FailureCode(GetLastError(), kWriteFault);
      }
      bytes += chunk;
      size -= chunk;
    }
    return 0;
  }

  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  std::optional<Utf8Stream> utf8_;  // with UTF-8 output selected
};

}  // namespace

StandardIo& SystemStandardIo() {
  static HandleStandardIo standard_io;
  return standard_io;
}

}  // namespace powersum::platform
