/*
 * Hands out input byte by byte: Peek opens and refills on demand, Take only moves position_ within
 * what Peek has buffered.
 */
#include "console/input_stream.h"

#include <algorithm>

#include "platform/result_codes.h"
#include "text/token.h"

namespace powersum {

std::uint8_t InputStream::Peek() {
  if (ended_) return kEndOfInputByte;
  if (position_ < count_) return buffer_[position_];

  if (!open_) {
    if (!io_->OpenInput()) {
      *pending_ = platform::kInputNotOpen;
      return kEndOfInputByte;
    }
    open_ = true;
  }

  // Reached only with the buffer used up, so the read may overwrite it whole; after a failure
  // position_ still equals count_.
  const platform::ReadResult result = io_->Read(buffer_.data(), buffer_.size());
  if (result.error != 0) {
    // This request only: the buffer stays empty and the next one reads again.
    *pending_ = result.error;
    return kEndOfInputByte;
  }
  if (result.count == 0) {
    ended_ = true;
    return kEndOfInputByte;
  }
  position_ = 0;
  count_ = std::min(result.count, buffer_.size());
  return buffer_[position_];
}

void InputStream::Take() {
  if (position_ < count_ && buffer_[position_] != kEndOfInputByte) ++position_;
}

}  // namespace powersum
