// Standard input and output over two file descriptors.
//
// The process uses descriptors 0 and 1 (SystemStandardIo); tests hand in
// others: files, pipes, /dev/null, a pseudo-terminal.
#pragma once

#include <memory>

#include "platform/linux/terminal_lines.h"
#include "platform/linux/terminal_text.h"
#include "platform/standard_io.h"

namespace powersum::platform {

class FdStandardIo final : public StandardIo {
 public:
  FdStandardIo(int input_fd, int output_fd) : input_fd_(input_fd), output_fd_(output_fd) {}

  // Valid when the descriptor is open. A terminal's typed lines are then
  // handed on ending in CR LF; files and pipes are read unchanged.
  bool OpenInput() override;
  // A character device (a terminal, /dev/null) or anything else. A terminal
  // whose character set is not Shift_JIS is then shown the text converted
  // to its own set; everything else gets the bytes unchanged.
  OutputKind OpenOutput() override;
  ReadResult Read(std::uint8_t* buffer, std::size_t capacity) override;
  int Write(const std::uint8_t* bytes, std::size_t size) override;

 private:
  int input_fd_;
  int output_fd_;
  bool input_is_terminal_ = false;
  TerminalLines typed_lines_;
  std::unique_ptr<TerminalText> terminal_text_;  // null: bytes go out unchanged
};

}  // namespace powersum::platform
