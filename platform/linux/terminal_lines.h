// Typed lines from a Unix terminal, presented as the Windows console
// presents them.
//
// A terminal ends a typed line with a lone LF, while the console reading
// rules end a line only at a CR (optionally followed by LF). Each LF that a
// terminal delivers is handed on as CR LF, so a typed line ends where the
// user pressed Enter. Pure: the descriptor is read elsewhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace powersum::platform {

class TerminalLines {
 public:
  static constexpr std::size_t kCapacity = 128;

  // True when nothing is left to hand on; only then is the terminal read.
  bool Empty() const { return position_ == count_ && !line_feed_owed_; }

  // Where the next read of the terminal goes, and how much it may hold.
  std::uint8_t* Space() { return typed_.data(); }
  std::size_t SpaceSize() const { return typed_.size(); }
  // `count` bytes have arrived in Space().
  void Received(std::size_t count);

  // Hands on up to `capacity` bytes, each LF as CR LF; what does not fit
  // waits, in order, for the next call.
  std::size_t Deliver(std::uint8_t* out, std::size_t capacity);

 private:
  std::array<std::uint8_t, kCapacity> typed_{};
  std::size_t position_ = 0;
  std::size_t count_ = 0;
  bool line_feed_owed_ = false;  // a CR went out, its LF did not fit
};

}  // namespace powersum::platform
