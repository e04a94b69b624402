// The form standard output shows for the bytes that wait in the console's
// output buffer (UTF-16 for a console, UTF-8 with UTF-8 output), made in
// ordinary code as they are buffered, so that a fault's handler writes it
// as it is: the same text the stream would have shown, never a
// replacement mark for want of a converter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/windows/code_page_text.h"

namespace powersum::platform {

class PreparedOutput {
 public:
  // `bytes` were added to the buffer behind those already prepared: their
  // form, following what the form held back. May allocate.
  void Add(const std::uint8_t* bytes, std::size_t size);
  // Adding failed (no memory): nothing is prepared until the next Restart.
  void Lose() { whole_ = false; }
  // The buffer went out through `stream`: nothing waits, and the next bytes
  // follow what that stream held back.
  void Restart(const Cp932Pieces& stream);

  // The form of the buffer's first `size` bytes, when it is prepared for
  // exactly them; else `prepared` is false.
  struct Form {
    bool prepared = false;
    std::wstring_view wide;
    std::string_view utf8;
  };
  Form FormOf(std::size_t size) const;

 private:
  // Room for the buffer's 128 bytes and a held lead byte: at most one
  // UTF-16 unit, or three UTF-8 bytes, for each.
  std::array<wchar_t, 160> wide_{};
  std::array<char, 480> utf8_{};
  std::size_t wide_size_ = 0;
  std::size_t utf8_size_ = 0;
  std::size_t buffered_ = 0;  // the buffer's bytes the form stands for
  Cp932Pieces pieces_;
  bool whole_ = true;
};

}  // namespace powersum::platform
