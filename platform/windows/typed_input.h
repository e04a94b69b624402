// Lines typed at the Windows console, read in the console's wide form and
// handed on as the bytes a console on code page 932 hands over, whatever
// the console's own code page: the same keys give the same token on every
// console (a full-width digit is never taken for an ASCII one, as a
// single-byte code page's best fit would take it).
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/standard_io.h"

namespace powersum::platform {

class TypedInput {
 public:
  // Up to `capacity` bytes of the typed text; the console is read only once
  // the bytes of its last read are all handed on. No characters from the
  // console is the end of input, unless Ctrl+C or Ctrl+Break cut the read
  // short: the console is then read again. A failed read gives the
  // system's code.
  ReadResult Read(HANDLE console, std::uint8_t* buffer, std::size_t capacity);

 private:
  // One read asks for as many characters as the console's byte reads did.
  static constexpr std::size_t kCharacters = 128;
  // The high half of a surrogate pair that ended the last read waits here
  // for its low half.
  std::array<wchar_t, kCharacters + 1> wide_{};
  bool holds_high_surrogate_ = false;
  // Every character gives at most two bytes in code page 932.
  std::array<std::uint8_t, 2 * (kCharacters + 1)> bytes_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace powersum::platform
