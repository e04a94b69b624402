/*
 * Gathers a token byte by byte into a fixed buffer, and turns token text into a 32-bit integer.
 * ReadToken picks the base from the prefix and passes the digits to one of two helpers, which
 * accumulate in 64 bits. ConvertToken reduces that outcome to a value or nothing.
 */
#include "text/token.h"

#include <algorithm>
#include <cstdint>

namespace powersum {
namespace {

using Kind = TokenValue::Kind;

constexpr std::uint64_t kLargestMagnitude = 2147483648u;  // of -2147483648
constexpr std::uint64_t kLargestPattern = 0xFFFFFFFFu;

std::optional<unsigned> HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The form is checked over every digit before the value is: "99999999999x"
// is no integer, not one out of range.
TokenValue ReadHexDigits(std::string_view digits) {
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return HexDigit(c).has_value(); })) {
    return {};
  }
  std::uint64_t pattern = 0;
  for (char c : digits) {
    pattern = pattern * 16 + *HexDigit(c);
    // Tested after each digit, so the next step starts from at most 32 bits and cannot wrap,
    // however long the token is.
    if (pattern > kLargestPattern) return {Kind::kOutOfRange};
  }
  // The bits are kept, so "$FFFFFFFF" gives -1.
  return {Kind::kInteger, static_cast<std::int32_t>(static_cast<std::uint32_t>(pattern))};
}

TokenValue ReadDecimal(std::string_view token) {
  bool negative = false;
  if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
    negative = token.front() == '-';
    token.remove_prefix(1);
  }
  // A lone sign leaves nothing here and is no integer.
  if (token.empty() || !std::all_of(token.begin(), token.end(), IsDecimalDigit)) return {};
  std::uint64_t magnitude = 0;
  for (char c : token) {
    magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    if (magnitude > kLargestMagnitude) return {Kind::kOutOfRange};
  }
  if (negative) {
    return {Kind::kInteger, static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))};
  }
  // The loop lets 2147483648 through for the negative case; without a minus sign it does not fit.
  if (magnitude == kLargestMagnitude) return {Kind::kOutOfRange};
  return {Kind::kInteger, static_cast<std::int32_t>(magnitude)};
}

}  // namespace

TokenCollector::Step TokenCollector::Offer(std::uint8_t byte) {
  if (byte == kEndOfInputByte) return Step::kLeave;
  if (IsBlank(byte)) return length_ == 0 ? Step::kTake : Step::kLeave;
  // Reached only if the caller offers another byte after kTakeLast; blanks and Ctrl+Z have already
  // returned, so they never set cut_.
  if (length_ == bytes_.size()) {
    cut_ = true;
    return Step::kLeave;
  }
  bytes_[length_++] = static_cast<char>(byte);
  return length_ == bytes_.size() ? Step::kTakeLast : Step::kTake;
}

TokenValue ReadToken(std::string_view token) {
  if (token.empty()) return {};
  // The prefix must come first: "-x10" falls through to ReadDecimal and is no integer.
  if (token[0] == '$' || token[0] == 'x' || token[0] == 'X') return ReadHexDigits(token.substr(1));
  if (token.size() >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    return ReadHexDigits(token.substr(2));
  }
  return ReadDecimal(token);
}

std::optional<std::int32_t> ConvertToken(std::string_view token) {
  const TokenValue value = ReadToken(token);
  if (value.kind != Kind::kInteger) return std::nullopt;
  return value.value;
}

}  // namespace powersum
