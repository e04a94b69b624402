// A second reading of the integer token syntax, written for the fuzzers
// apart from the console's own: the token's form is matched whole first,
// and only then is its value taken, by the standard library's conversion.
#pragma once

#include <bit>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace powersum::fuzz {

inline bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

inline bool IsHexDigit(char c) {
  return IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

template <typename Predicate>
bool AllOf(std::string_view text, Predicate predicate) {
  for (char c : text) {
    if (!predicate(c)) return false;
  }
  return true;
}

inline std::string_view WithoutLeadingZeros(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

// The value of a token, or nothing when it is no valid integer.
inline std::optional<std::int32_t> ReferenceTokenValue(std::string_view token) {
  std::string_view hex_digits;
  bool hexadecimal = false;
  if (token.starts_with("0x") || token.starts_with("0X")) {
    hex_digits = token.substr(2);
    hexadecimal = true;
  } else if (token.starts_with("$") || token.starts_with("x") || token.starts_with("X")) {
    hex_digits = token.substr(1);
    hexadecimal = true;
  }
  if (hexadecimal) {
    if (hex_digits.empty() || !AllOf(hex_digits, IsHexDigit)) return std::nullopt;
    const std::string_view significant = WithoutLeadingZeros(hex_digits);
    if (significant.size() > 8) return std::nullopt;
    std::uint32_t pattern = 0;
    std::from_chars(significant.data(), significant.data() + significant.size(), pattern, 16);
    return std::bit_cast<std::int32_t>(pattern);
  }

  bool negative = false;
  std::string_view digits = token;
  if (digits.starts_with("+") || digits.starts_with("-")) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !AllOf(digits, IsDecimalDigit)) return std::nullopt;
  const std::string_view significant = WithoutLeadingZeros(digits);
  if (significant.size() > 10) return std::nullopt;
  long long magnitude = 0;
  std::from_chars(significant.data(), significant.data() + significant.size(), magnitude);
  const long long value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace powersum::fuzz
