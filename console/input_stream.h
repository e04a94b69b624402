// Standard input as the console reads it: one byte at a time out of a
// 128-byte buffer, opened on the first request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/standard_io.h"

namespace powersum {

class InputStream {
 public:
  static constexpr std::size_t kBufferSize = 128;

  // Unopened, reading through `io`; codes of failures go to `*pending`.
  InputStream(platform::StandardIo* io, std::int32_t* pending) : io_(io), pending_(pending) {}

  // The next byte, left in place. Ctrl+Z (0x1A) stands for the end of the
  // input, for a stream that cannot be opened (code 104 recorded) and for a
  // failed read (the system's code recorded; the next request reads again).
  // A Ctrl+Z in the data is never passed: everything behind it stays unread.
  std::uint8_t Peek();

  // Takes the byte that Peek delivered. Never takes a Ctrl+Z.
  void Take();

  // Nothing more is read; every request sees the end of the input.
  void Close() { ended_ = true; }

 private:
  platform::StandardIo* io_;
  std::int32_t* pending_;
  bool open_ = false;
  bool ended_ = false;
  std::array<std::uint8_t, kBufferSize> buffer_{};
  std::size_t position_ = 0;
  std::size_t count_ = 0;
};

}  // namespace powersum
