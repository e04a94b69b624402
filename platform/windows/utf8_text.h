// The program's Shift_JIS (code page 932) texts in UTF-8, for UTF-8 output:
// through UTF-16 with the system's own converters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace powersum::platform {

// The UTF-8 form of a whole text.
std::string Cp932ToUtf8(std::string_view text);

// The same for a stream written in pieces: a lead byte at the end of one
// piece waits to be joined to the next piece's first byte.
class Utf8Stream {
 public:
  std::string Convert(const std::uint8_t* bytes, std::size_t size);

 private:
  bool has_pending_lead_ = false;
  char pending_lead_ = 0;
};

}  // namespace powersum::platform
