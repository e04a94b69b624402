// UTF-8 decoded into UTF-16 code units, for the Windows console's fault
// path: the texts made ready in UTF-8 at start-up are shown through the
// console's wide call. Pure arithmetic on the caller's memory: no table, no
// allocation, no lock, no system converter, so a fault handler may use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace powersum::platform {

struct Utf16Piece {
  std::size_t used = 0;     // UTF-8 bytes consumed
  std::size_t written = 0;  // UTF-16 units written
};

namespace utf16_of_utf8 {

constexpr bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The character that starts at `text[0]` and the bytes it takes; 0 bytes
// for a byte that starts no valid sequence (overlong, a surrogate, beyond
// U+10FFFF, or cut short).
struct Decoded {
  std::uint32_t code_point = 0;
  std::size_t size = 0;
};

constexpr Decoded DecodeOne(std::string_view text) {
  const auto at = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return {lead, 1};
  // The sequence's length and the range its second byte must lie in, which
  // rules out overlong forms, surrogates and code points beyond U+10FFFF.
  std::size_t size = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  std::uint32_t code_point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    code_point = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    code_point = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  if (text.size() < size || at(1) < low || at(1) > high) return {};
  for (std::size_t i = 1; i < size; ++i) {
    if (!IsContinuation(at(i))) return {};
    code_point = (code_point << 6) | (at(i) & 0x3Fu);
  }
  return {code_point, size};
}

}  // namespace utf16_of_utf8

// Decodes as much of `utf8` as fits into `out`, `capacity` units, whole
// characters only. A byte that starts no valid sequence becomes '?', as a
// console shows a character it has no form for.
template <typename Unit>
constexpr Utf16Piece Utf16OfUtf8(std::string_view utf8, Unit* out, std::size_t capacity) {
  Utf16Piece piece;
  while (piece.used < utf8.size()) {
    const utf16_of_utf8::Decoded one = utf16_of_utf8::DecodeOne(utf8.substr(piece.used));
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
