#include "text/token.h"

#include <cstdint>

namespace powersum {
namespace {

constexpr std::uint64_t kLargestMagnitude = 2147483648u;  // of -2147483648
constexpr std::uint64_t kLargestPattern = 0xFFFFFFFFu;

std::optional<unsigned> HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

// Hex digits taken as a 32-bit pattern; leading zeros do not count.
std::optional<std::int32_t> ConvertHexDigits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t pattern = 0;
  for (char c : digits) {
    std::optional<unsigned> digit = HexDigit(c);
    if (!digit) return std::nullopt;
    pattern = pattern * 16 + *digit;
    if (pattern > kLargestPattern) return std::nullopt;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(pattern));
}

std::optional<std::int32_t> ConvertDecimal(std::string_view token) {
  bool negative = false;
  if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
    negative = token.front() == '-';
    token.remove_prefix(1);
  }
  if (token.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    if (magnitude > kLargestMagnitude) return std::nullopt;
  }
  if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  if (magnitude == kLargestMagnitude) return std::nullopt;
  return static_cast<std::int32_t>(magnitude);
}

}  // namespace

std::optional<std::int32_t> ConvertToken(std::string_view token) {
  if (token.empty()) return std::nullopt;
  if (token[0] == '$' || token[0] == 'x' || token[0] == 'X') {
    return ConvertHexDigits(token.substr(1));
  }
  if (token.size() >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    return ConvertHexDigits(token.substr(2));
  }
  return ConvertDecimal(token);
}

}  // namespace powersum
