// Standard input and output as Windows hands them to a console program: the
// process's standard handles. Files and pipes are read and written as bytes
// with no code page conversion and no line-end translation; with UTF-8
// output selected, the text is written to them in UTF-8. A console is
// written in its wide form, the text converted from code page 932, and read
// in it, the typed text handed on in code page 932: it shows and takes the
// texts alike whatever its code page.
#include "platform/standard_io.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "platform/ending_system.h"
#include "platform/output_encoding.h"
#include "platform/process.h"
#include "platform/result_codes.h"
#include "platform/shift_jis.h"
#include "platform/windows/code_page_text.h"
#include "platform/windows/console_text.h"
#include "platform/windows/ending_watch.h"
#include "platform/windows/prepared_output.h"
#include "platform/windows/typed_input.h"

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

// How a write that takes nothing is watched.
enum class Stall {
  // The run's own: waited for as long as it takes; while a request waits
  // for the statement under way, the ending watches it (NoteWrite...).
  kWaited,
  // The ending's write-out and a fault's report: while the ending writes
  // out, each call that takes nothing for a second ends the process.
  kBounded,
};

// Around a write of the run's own.
class WaitedWrite {
 public:
  WaitedWrite() { NoteWriteBegins(); }
  ~WaitedWrite() { NoteWriteEnds(); }
  WaitedWrite(const WaitedWrite&) = delete;
  WaitedWrite& operator=(const WaitedWrite&) = delete;
};

// A call that has written (`error` 0) tells the watch of its kind.
int Noted(Stall stall, int error) {
  if (error == 0) {
    if (stall == Stall::kWaited) {
      NoteWriteTook();
    } else {
      EndingWriteTook();
    }
  }
  return error;
}

// How standard output shows the program's Shift_JIS bytes.
enum class Shown {
  kBytes,    // as they are: a file, a pipe or NUL, Shift_JIS selected
  kUtf8,     // their UTF-8 form: a file, a pipe or NUL, UTF-8 selected
  kConsole,  // their UTF-16 form, through the console's wide call
};

class HandleStandardIo final : public StandardIo {
 public:
  bool OpenInput() override {
    input_ = GetStdHandle(STD_INPUT_HANDLE);
    if (!IsValidHandle(input_)) return false;
    input_is_console_ = IsConsole(input_);
    return true;
  }

  OutputKind OpenOutput() override {
    output_ = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!IsValidHandle(output_)) return OutputKind::kUnavailable;
    const bool utf8 = SelectedOutputEncoding() == OutputEncoding::kUtf8;
    shown_ = utf8 ? Shown::kUtf8 : Shown::kBytes;
    switch (GetFileType(output_)) {
      case FILE_TYPE_UNKNOWN:
        // Either the query failed or the system knows no type for the
        // handle; both leave the stream unopened.
        return OutputKind::kUnavailable;
      case FILE_TYPE_CHAR:
        if (IsConsole(output_)) shown_ = Shown::kConsole;
        return OutputKind::kCharacterDevice;  // the console, or NUL
      default:
        return OutputKind::kFileOrPipe;  // disk file, pipe, remote
    }
  }

  ReadResult Read(std::uint8_t* buffer, std::size_t capacity) override {
    if (input_is_console_) return typed_.Read(input_, buffer, capacity);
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

  // One system call for each write of the buffer, whatever its form.
  int Write(const std::uint8_t* bytes, std::size_t size) override {
    const WaitedWrite waited;
    if (shown_ == Shown::kBytes) return WriteBytes(bytes, size, Stall::kWaited);
    try {
      const std::wstring wide = pieces_.Convert(bytes, size);
      prepared_.Restart(pieces_);
      if (shown_ == Shown::kConsole) return Noted(Stall::kWaited, WriteConsoleText(output_, wide));
      const std::string utf8 = WideToUtf8(wide);
      return WriteBytes(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size(),
                        Stall::kWaited);
    } catch (const std::bad_alloc&) {
      prepared_.Restart(pieces_);
      return ERROR_NOT_ENOUGH_MEMORY;  // a failed write like any other
    }
  }

  void Buffered(const std::uint8_t* bytes, std::size_t size) override {
    if (shown_ == Shown::kBytes) return;
    try {
      prepared_.Add(bytes, size);
    } catch (const std::bad_alloc&) {
      prepared_.Lose();
    }
  }

  // The fault path converts nothing: it writes the form Buffered made, or,
  // should there be none, ASCII as it is and every other character as a
  // question mark.
  int WriteFromFault(const std::uint8_t* bytes, std::size_t size) override {
    constexpr Stall kBounded = Stall::kBounded;
    if (shown_ == Shown::kBytes) return WriteBytes(bytes, size, kBounded);
    if (const PreparedOutput::Form form = prepared_.FormOf(size); form.prepared) {
      if (shown_ == Shown::kConsole) return Noted(kBounded, WriteConsoleText(output_, form.wide));
      return WriteBytes(reinterpret_cast<const std::uint8_t*>(form.utf8.data()), form.utf8.size(),
                        kBounded);
    }
    if (shown_ == Shown::kConsole) {
      return Noted(kBounded, WriteConsoleMarkedFromFault(output_, bytes, size));
    }
    std::uint8_t shown[128];
    std::size_t count = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const bool ascii = bytes[i] < 0x80;
      shown[count++] = ascii ? bytes[i] : '?';
      if (!ascii && IsShiftJisLeadByte(bytes[i])) ++i;
      if (count == sizeof shown) {
        if (const int error = WriteBytes(shown, count, kBounded); error != 0) return error;
        count = 0;
      }
    }
    return WriteBytes(shown, count, kBounded);
  }

  // The texts made ready for standard output (TerminalForm): UTF-8 for a
  // console as for UTF-8 output.
  int WriteShownFromFault(const std::uint8_t* bytes, std::size_t size) override {
    if (shown_ == Shown::kConsole) {
      return Noted(Stall::kBounded, WriteConsoleUtf8FromFault(
                                        output_, {reinterpret_cast<const char*>(bytes), size}));
    }
    return WriteBytes(bytes, size, Stall::kBounded);
  }

  bool ConvertsText() const override { return shown_ != Shown::kBytes; }

  // A file name on the console: as the file system spells it, in the ANSI
  // code page.
  int WriteFileSystemBytes(const std::uint8_t* bytes, std::size_t size) override {
    if (shown_ != Shown::kConsole) return Write(bytes, size);
    try {
      const std::wstring wide = AnsiToWide({reinterpret_cast<const char*>(bytes), size});
      const WaitedWrite waited;
      return Noted(Stall::kWaited, WriteConsoleText(output_, wide));
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
  }

  void WriteNotice(std::string_view line) override {
    // The notice's only bytes beyond ASCII are the program's file name.
    WriteStandardError(line, IsConsole(GetStdHandle(STD_ERROR_HANDLE)) ? TextOrigin::kFileSystem
                                                                       : TextOrigin::kProgram);
  }

 private:
  int WriteBytes(const std::uint8_t* bytes, std::size_t size, Stall stall) {
    // One call per chunk, and its count is not compared: a console on a
    // double-byte code page may report characters rather than bytes, and
    // writing the "rest" again would duplicate text on the screen.
    while (size > 0) {
      const DWORD chunk = ChunkSize(size);
      DWORD written = 0;
      if (!WriteFile(output_, bytes, chunk, &written, nullptr)) {
        return FailureCode(GetLastError(), kWriteFault);
      }
      Noted(stall, 0);
      bytes += chunk;
      size -= chunk;
    }
    return 0;
  }

  HANDLE input_ = nullptr;
  bool input_is_console_ = false;
  TypedInput typed_;
  HANDLE output_ = nullptr;
  Shown shown_ = Shown::kBytes;
  Cp932Pieces pieces_;       // what the last write held back
  PreparedOutput prepared_;  // the form of what waits in the buffer
};

}  // namespace

// The console edits typed lines itself.
StandardIo& SystemStandardIo(LineEditing /*editing*/) {
  static HandleStandardIo standard_io;
  return standard_io;
}

}  // namespace powersum::platform
