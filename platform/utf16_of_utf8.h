// UTF-8 decoded into UTF-16 code units, for the Windows console's fault
// path: the texts made ready in UTF-8 at start-up are shown through the
// console's wide call. Pure arithmetic on the caller's memory (utf8.h's
// decoder), so a fault handler may use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/utf8.h"

namespace powersum::platform {

struct Utf16Piece {
  std::size_t used = 0;     // UTF-8 bytes consumed
  std::size_t written = 0;  // UTF-16 units written
};

// Decodes as much of `utf8` as fits into `out`, `capacity` units, whole
// characters only. A byte that starts no valid sequence becomes '?', as a
// console shows a character it has no form for.
template <typename Unit>
constexpr Utf16Piece Utf16OfUtf8(std::string_view utf8, Unit* out, std::size_t capacity) {
  Utf16Piece piece;
  while (piece.used < utf8.size()) {
    const Utf8Character one = DecodeUtf8Character(utf8.substr(piece.used));
    const std::uint32_t code_point = one.size == 0 ? '?' : one.code_point;
    const std::size_t units = code_point >= 0x10000 ? 2 : 1;
    if (capacity - piece.written < units) break;
    if (units == 1) {
      out[piece.written] = static_cast<Unit>(code_point);
    } else {
      const std::uint32_t above = code_point - 0x10000;
      out[piece.written] = static_cast<Unit>(0xD800 + (above >> 10));
      out[piece.written + 1] = static_cast<Unit>(0xDC00 + (above & 0x3FF));
    }
    piece.written += units;
    piece.used += one.size == 0 ? 1 : one.size;
  }
  return piece;
}

}  // namespace powersum::platform
