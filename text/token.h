// What the console makes of the bytes a user types: which bytes separate
// tokens, which one ends the input, and the integer a token stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace powersum {

// Ctrl+Z: the end of the input, wherever it stands.
inline constexpr std::uint8_t kEndOfInputByte = 0x1A;

// A token is cut after this many bytes; the rest of its line is discarded.
inline constexpr std::size_t kMaxTokenLength = 32;

// Blanks separate tokens: every control byte and the space, except Ctrl+Z.
// Every byte from 0x21 up, the bytes of Shift_JIS characters included, is a
// token byte.
constexpr bool IsBlank(std::uint8_t byte) { return byte <= 0x20 && byte != kEndOfInputByte; }

// The value of a token: decimal with an optional sign, or hexadecimal after
// "$", "x", "X", "0x" or "0X" (a 32-bit two's-complement pattern). Nothing
// when the whole token is not one of these forms or the value does not fit
// in 32 bits. Pure.
std::optional<std::int32_t> ConvertToken(std::string_view token);

}  // namespace powersum
