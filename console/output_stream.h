// Standard output as the console writes it: bytes gather in a 128-byte
// buffer that goes out whole when full, and at the end of every statement
// when standard output is a character device.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/ending.h"
#include "platform/standard_io.h"

namespace powersum {

class OutputStream {
 public:
  static constexpr std::size_t kBufferSize = 128;

  // Unopened, writing through `io`; codes of failures go to `*pending`.
  OutputStream(platform::StandardIo* io, std::int32_t* pending) : io_(io), pending_(pending) {}
  // A stream left in the middle of a statement (a test's) holds nothing.
  ~OutputStream() { EndHeldStatement(); }
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // Appends `bytes`, opening the stream first if need be. False when the
  // text was dropped, wholly (105 recorded) or from a failed write on.
  bool Append(std::string_view bytes);
  // The same for bytes from the file system. On a character device, and
  // on any stream that converts the program's texts, they go out on their
  // own, behind what the buffer holds, so that they are shown as they are;
  // elsewhere they are appended like any text.
  bool AppendFileSystemBytes(std::string_view bytes);

  // The end of an output statement: on a character device what the buffer
  // holds goes out now; with the stream not open, 103 is recorded.
  void EndStatement();

  // Writes out what the buffer holds now; returns 0 or the system's error
  // number (nothing is recorded).
  int Flush();

  // Writes out what the buffer holds, then ends the output (a terminal's
  // unfinished last line gets a line end). Returns 0 or the system's error
  // number of the write-out (nothing is recorded).
  int Close();

  // For the fault handler, with the stream's fault-safe writes: no
  // allocation, no lock. The buffer's bytes, then bytes already in the form
  // the stream shows. Both return 0 or the system's error number, and do
  // nothing on a stream that is not open.
  bool IsOpen() const { return open_; }
  bool ConvertsText() const { return io_->ConvertsText(); }
  int WriteOutFromFault();
  int WriteShownFromFault(std::string_view bytes);

  // For the ending (a request to end the run), with the same fault-safe
  // writes: what finished statements have left in the buffer. A statement,
  // from its first byte to its end, and every write of the buffer hold the
  // request back (platform::BeginHeldOutput), so this never meets one half
  // done: a request during a statement lets it finish first.
  int WriteOutFinishedFromSignal();

 private:
  bool Open();
  // The first byte of an output statement holds terminating signals until
  // its end; a signal held meanwhile ends the run at that end.
  void BeginStatement();
  void EndHeldStatement();
  // Writes the buffer and empties it, whether or not the write succeeds.
  int WriteOut();

  platform::StandardIo* io_;
  std::int32_t* pending_;
  bool open_ = false;
  bool write_out_at_statement_end_ = false;
  // Held from a statement's first byte to its end; an error that cuts the
  // statement short lets it go at the latest when the stream closes or is
  // destroyed.
  std::optional<platform::HeldOutput> statement_hold_;
  std::array<std::uint8_t, kBufferSize> buffer_{};
  std::size_t fill_ = 0;
  // The buffer's first bytes that finished statements wrote; the rest
  // belongs to the statement under way. Read by a signal handler.
  std::atomic<std::size_t> finished_{0};
};

}  // namespace powersum
