// Typed lines at a terminal that can be edited (Left/Right, Home/End,
// Backspace, Delete) and recalled (Up/Down, this run's lines only), through
// libedit.
//
// The line handed on is exactly the bytes the user would have typed, with
// the LF of Enter; Ctrl+D on an empty line is the end of input, as without
// editing. Where editing cannot start the program reads the terminal as
// ever, without a word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/standard_io.h"

namespace powersum::platform {

class LineEditor {
 public:
  // An editor for the terminal on `input_fd`, echoing on the terminal on
  // `output_fd`; null when either is no terminal, TERM names none that can
  // edit (unset, "dumb", or no terminfo entry), no locale of the character
  // set the program's texts are shown in is at hand, the stack or the
  // address space has too little room left for starting it, or this build
  // has no libedit. Made at start-up: it loads the terminal's description.
  static std::unique_ptr<LineEditor> Start(int input_fd, int output_fd);
  virtual ~LineEditor() = default;

  // Up to `capacity` bytes of the typed line, read when none of it is left:
  // the user edits it behind `prompt`, the screen's last line as the
  // terminal shows it (written by the program already; it is drawn again
  // in place, so that the editor knows its width). {0, 0} at the end of
  // input.
  virtual ReadResult Read(std::uint8_t* buffer, std::size_t capacity, std::string_view prompt) = 0;
};

}  // namespace powersum::platform
