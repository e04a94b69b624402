// The byte classes of Shift_JIS (code page 932), the program's own
// character set: which bytes begin a double-byte character and which may
// stand second in one.
#pragma once

#include <cstddef>

namespace powersum::platform {

// The most bytes any character set takes to show what one byte of Shift_JIS
// stands for (a half-width katakana, one byte here, takes four in GB18030):
// the room a text needs once converted for a terminal.
inline constexpr std::size_t kMostShownBytesPerShiftJisByte = 4;

// Lead bytes: 0x81-0x9F and 0xE0-0xFC.
constexpr bool IsShiftJisLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Trail bytes: 0x40-0x7E and 0x80-0xFC. Among them are ASCII letters and
// the backslash (表 is 95 5C), but never a control byte or a blank.
constexpr bool IsShiftJisTrailByte(unsigned char byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

}  // namespace powersum::platform
