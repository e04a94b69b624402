// Standard input and output over two file descriptors.
//
// The process uses descriptors 0, 1 and 2 (SystemStandardIo); tests hand in
// others: files, pipes, /dev/null, a pseudo-terminal.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/line_editor.h"
#include "platform/linux/prepared_output.h"
#include "platform/linux/shown_text.h"
#include "platform/linux/terminal_lines.h"
#include "platform/linux/terminal_text.h"
#include "platform/standard_io.h"

namespace powersum::platform {

// The two system calls the streams are made of. The process uses the
// system's own; fault-injection tests hand in ones that are interrupted,
// take short counts or fail.
struct StreamCalls {
  ssize_t (*read)(int fd, void* buffer, std::size_t size) = ::read;
  ssize_t (*write)(int fd, const void* bytes, std::size_t size) = ::write;
};

class FdStandardIo final : public StandardIo {
 public:
  FdStandardIo(int input_fd, int output_fd, StreamCalls calls = {}, int error_fd = STDERR_FILENO)
      : input_fd_(input_fd), output_fd_(output_fd), error_fd_(error_fd), calls_(calls) {}

  // Typed lines can be edited and recalled where standard input and output
  // are both terminals (LineEditor); set before the input opens.
  void EnableLineEditing() { line_editing_ = true; }

  // The output's conversion and, where line editing is enabled and the
  // input is a terminal, the line editor. Made at the latest when a stream
  // opens (for streams that tests open without it).
  void Prepare() override;
  // Valid when the descriptor is open. A terminal's typed lines are then
  // handed on ending in CR LF; files and pipes are read unchanged.
  bool OpenInput() override;
  // A character device (a terminal, /dev/null) or anything else. A terminal
  // whose character set is not Shift_JIS is then shown the text converted
  // to its own set; everything else gets the bytes unchanged. With UTF-8
  // output selected, every kind gets the text in UTF-8.
  OutputKind OpenOutput() override;
  ReadResult Read(std::uint8_t* buffer, std::size_t capacity) override;
  int Write(const std::uint8_t* bytes, std::size_t size) override;
  void Buffered(const std::uint8_t* bytes, std::size_t size) override;
  // From a handler: bounded (WriteWhole's Stall::kBounded) like every
  // write of a fault or a signal.
  int WriteFromFault(const std::uint8_t* bytes, std::size_t size) override;
  int WriteShownFromFault(const std::uint8_t* bytes, std::size_t size) override;
  bool ConvertsText() const override { return terminal_text_ != nullptr; }
  int WriteFileSystemBytes(const std::uint8_t* bytes, std::size_t size) override;
  // On the error descriptor, converted for a terminal like the output.
  void WriteNotice(std::string_view line) override;
  void FinishOutput() override;

 private:
  // Keeps screen_line_ up to date with `shown`, the bytes the terminal got;
  // without memory for it, forgets the line. Never throws.
  void NoteScreenLine(std::string_view shown) noexcept;

  int input_fd_;
  int output_fd_;
  int error_fd_;
  StreamCalls calls_;
  bool input_is_terminal_ = false;
  bool output_is_terminal_ = false;
  // The terminal's last line holds something not yet ended: the program's
  // last write did not end in a line feed, and no typed line has ended
  // since (its echo moves the cursor to a new line).
  bool screen_line_open_ = false;
  bool line_editing_ = false;
  bool ready_ = false;  // Prepare has run
  // The terminal's last line as shown, since its last line end: the prompt
  // a line editor draws again.
  std::string screen_line_;
  std::unique_ptr<LineEditor> line_editor_;  // null: the terminal is read as ever
  TerminalLines typed_lines_;
  std::unique_ptr<TerminalText> terminal_text_;  // null: bytes go out unchanged
  PreparedOutput prepared_;                      // the buffer's form through terminal_text_
};

}  // namespace powersum::platform
