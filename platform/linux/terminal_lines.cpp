/*
 * Received restarts the buffer at its front, and Deliver drains it over as many calls as the
 * caller's capacity needs, with position_ and line_feed_owed_ keeping the place between them.
 */
#include "platform/linux/terminal_lines.h"

#include <algorithm>

namespace powersum::platform {

namespace {
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;
}  // namespace

void TerminalLines::Received(std::size_t count) {
  position_ = 0;
  count_ = std::min(count, typed_.size());
}

std::size_t TerminalLines::Deliver(std::uint8_t* out, std::size_t capacity) {
  std::size_t delivered = 0;
  if (line_feed_owed_ && delivered < capacity) {
    out[delivered++] = kLineFeed;
    line_feed_owed_ = false;
  }
  while (delivered < capacity && position_ < count_) {
    const std::uint8_t byte = typed_[position_++];
    if (byte != kLineFeed) {
      out[delivered++] = byte;
      continue;
    }
    out[delivered++] = kCarriageReturn;
    if (delivered < capacity) {
      out[delivered++] = kLineFeed;
    } else {
      // With "a", LF typed and a capacity of 2, this call returns "a", CR and the next one starts
      // with the LF.
      line_feed_owed_ = true;
    }
  }
  return delivered;
}

}  // namespace powersum::platform
