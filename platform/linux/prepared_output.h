// The form a converting stream shows for the bytes that wait in the
// console's output buffer, made in ordinary code as they are buffered, so
// that the handler of a fault or a signal writes it as it is: the same
// bytes the stream would have shown, never a replacement mark for want of a
// converter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/terminal_text.h"
#include "platform/shift_jis.h"

namespace powersum::platform {

class PreparedOutput {
 public:
  // `bytes` were added to the buffer behind those already prepared: their
  // form through `text`, following what it holds back.
  void Add(TerminalText& text, const std::uint8_t* bytes, std::size_t size);
  // Adding failed (no memory): nothing is prepared until the next Restart.
  void Lose() { whole_ = false; }
  // The buffer went out through `text`'s own stream: nothing waits, and the
  // next bytes follow what that stream held back.
  void Restart(const TerminalText& text);
  // The form of the buffer's first `size` bytes, when it is prepared for
  // exactly them; else `prepared` is false.
  struct Form {
    bool prepared = false;
    std::string_view bytes;
  };
  Form FormOf(std::size_t size) const;

 private:
  // The console's buffer holds 128 bytes; with a held lead byte, 129 shown
  // at the most any character set takes, and as much again for shift
  // sequences.
  static constexpr std::size_t kFormRoom = 2 * (128 + 1) * kMostShownBytesPerShiftJisByte;
  std::array<char, kFormRoom> form_{};
  std::size_t form_size_ = 0;
  std::size_t buffered_ = 0;  // the buffer's bytes the form stands for
  TerminalText::HeldLead held_;
  bool whole_ = true;
};

}  // namespace powersum::platform
