// The operating system as the console sees it: the two standard handles.
//
// Everything above this layer is written against `StandardIo`, so the real
// system can be swapped for an in-memory one in tests, fuzzing and fault
// injection. Error numbers are the system's own (GetLastError on Windows;
// on Linux errno, except where its number is a result code of another
// meaning, see ResultCodeOfLinuxError); they become the console's result codes
// unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace powersum::platform {

// What opening standard output found out about it.
enum class OutputKind {
  kUnavailable,      // no valid handle, or the system names no device type
  kCharacterDevice,  // a terminal, /dev/null, the Windows console
  kFileOrPipe,       // anything else the system names
};

struct ReadResult {
  std::size_t count = 0;  // bytes delivered; 0 with error 0 is the end of input
  int error = 0;          // the system's error number of a failed read, else 0
};

class StandardIo {
 public:
  virtual ~StandardIo() = default;

  // Takes, at start-up and before the first byte is read or written, the
  // memory that reading and writing will use (the state of a conversion,
  // line editing and the terminal's description), so that none of it has
  // to be found in the middle of the dialogue. A piece that cannot be had
  // is done without, as documented (plain reading instead of editing).
  virtual void Prepare() {}
  // Takes the standard input handle; false when the system gives no valid one.
  virtual bool OpenInput() = 0;
  // Takes the standard output handle and asks its device type once.
  virtual OutputKind OpenOutput() = 0;
  // Reads up to `capacity` bytes. A broken pipe reads as the end of input.
  // Interrupted calls are retried here and never reach the caller.
  virtual ReadResult Read(std::uint8_t* buffer, std::size_t capacity) = 0;
  // Writes all `size` bytes; returns 0, or the system's error number. The
  // console writes its output buffer so, all that the buffer holds.
  virtual int Write(const std::uint8_t* bytes, std::size_t size) = 0;
  // Bytes just added to the console's output buffer, behind those added
  // since its last Write. A stream that shows text converted makes their
  // form now, in ordinary code, for WriteFromFault.
  virtual void Buffered(const std::uint8_t* /*bytes*/, std::size_t /*size*/) {}

  // Write for a fault's or a signal's handler, of what the console's output
  // buffer holds (`size` bytes from its start): it allocates nothing, takes
  // no lock and converts nothing. A stream that shows text converted writes
  // the form Buffered made; should it have none for these bytes, ASCII goes
  // out as it is and every other character as a replacement mark. In-memory
  // streams need none of that and keep their ordinary Write.
  virtual int WriteFromFault(const std::uint8_t* bytes, std::size_t size) {
    return Write(bytes, size);
  }
  // The same for bytes already in the form the stream shows (texts
  // prepared for a terminal at start-up): written as they are.
  virtual int WriteShownFromFault(const std::uint8_t* bytes, std::size_t size) {
    return Write(bytes, size);
  }

  // Whether Write shows the text converted to a terminal's character set;
  // the fault handler then writes texts prepared in that form.
  virtual bool ConvertsText() const { return false; }
  // Writes bytes that come from the file system (a file name) the same
  // way, except that a terminal shows them as the file system spells them
  // instead of converting them as Shift_JIS text.
  virtual int WriteFileSystemBytes(const std::uint8_t* bytes, std::size_t size) {
    return Write(bytes, size);
  }
  // A line for the user on standard error, beside the dialogue: best
  // effort, nothing is recorded. Its text is English, with the program's
  // file name as ProgramFileName gives it.
  virtual void WriteNotice(std::string_view /*line*/) {}
  // The last write of the run has been made: a terminal whose last line
  // was left unfinished gets a line end, so that what follows the program
  // on the screen starts on a line of its own. Files and pipes get nothing.
  virtual void FinishOutput() {}
};

// Whether typed lines can be edited where standard input and output are
// both terminals: for the dialogue, which reads them; the plain-text modes
// read nothing.
enum class LineEditing { kOff, kAtATerminal };

// The process's real standard input and output.
StandardIo& SystemStandardIo(LineEditing editing);

// The standard input and output of a process that has none: neither ever
// opens, as when the system gives no valid handle.
inline StandardIo& NoStandardIo() {
  class None final : public StandardIo {
   public:
    bool OpenInput() override { return false; }
    OutputKind OpenOutput() override { return OutputKind::kUnavailable; }
    ReadResult Read(std::uint8_t*, std::size_t) override { return {}; }
    int Write(const std::uint8_t*, std::size_t) override { return 0; }
  };
  static None none;
  return none;
}

}  // namespace powersum::platform
