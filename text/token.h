// What the console makes of the bytes a user types: which bytes separate
// tokens, which one ends the input, how a token is collected, and the
// integer a token stands for. Pure: the typed line and a command-line
// argument are read by the same rules.
#pragma once

#include <array>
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

// Collects the first token of a line from its bytes, offered one at a time
// as they come: blanks before the token are skipped, then token bytes are
// gathered up to a blank or Ctrl+Z, at most kMaxTokenLength of them. The
// caller owns the bytes: it takes each byte the collector takes and offers
// the next one, and leaves in place the byte the collector leaves.
class TokenCollector {
 public:
  enum class Step {
    kTake,      // the byte is a blank before the token or a token byte
    kTakeLast,  // the byte completes a token of the longest length
    kLeave,     // the byte ends the token (or there is none): it stays
  };

  Step Offer(std::uint8_t byte);

  // The token gathered; empty when Ctrl+Z came before any token byte.
  std::string_view Token() const { return {bytes_.data(), length_}; }

  // Whether a token byte was offered behind a completed token of the
  // longest length: the token is then the cut start of a longer one. A
  // reader of a stream stops at kTakeLast and never learns this.
  bool Cut() const { return cut_; }

 private:
  std::array<char, kMaxTokenLength> bytes_{};
  std::size_t length_ = 0;
  bool cut_ = false;
};

// What a token stands for.
struct TokenValue {
  enum class Kind {
    kInteger,     // `value` is the integer
    kOutOfRange,  // an integer's form, but its value does not fit
    kNoInteger,   // not an integer's form at all
  };
  Kind kind = Kind::kNoInteger;
  std::int32_t value = 0;
};

// The value of a token: decimal with an optional sign, or hexadecimal after
// "$", "x", "X", "0x" or "0X" (a 32-bit two's-complement pattern). Out of
// range when the form is right but the decimal value lies outside the
// 32-bit range or the hexadecimal one needs more than 32 bits; leading
// zeros never count.
TokenValue ReadToken(std::string_view token);

// The integer of a token, nothing when ReadToken finds none.
std::optional<std::int32_t> ConvertToken(std::string_view token);

}  // namespace powersum
