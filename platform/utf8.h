// UTF-8 read one character at a time, and a byte spelt as an escape: the
// one decoder and the one escape of the program, pure arithmetic on the
// caller's memory (no table, no allocation, no lock), so that a fault
// handler may use them as well as the messages above this layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace powersum::platform {

constexpr bool IsUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The character that starts at `text[0]` and the bytes it takes; 0 bytes
// for a byte that starts no valid sequence (a stray continuation byte, an
// overlong form, a surrogate, beyond U+10FFFF, or cut short).
struct Utf8Character {
  std::uint32_t code_point = 0;
  std::size_t size = 0;
};

constexpr Utf8Character DecodeUtf8Character(std::string_view text) {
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
    if (!IsUtf8Continuation(at(i))) return {};
    code_point = (code_point << 6) | (at(i) & 0x3Fu);
  }
  return {code_point, size};
}

// A byte that a message cannot show as it is, spelt \xHH (two lowercase
// hexadecimal digits): what it was stays readable, and the line stays
// printable ASCII.
inline constexpr std::size_t kByteEscapeSize = 4;

constexpr void SpellByteEscape(unsigned char byte, char* out) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  out[0] = '\\';
  out[1] = 'x';
  out[2] = kHexDigits[byte >> 4];
  out[3] = kHexDigits[byte & 0x0F];
}

}  // namespace powersum::platform
