/*
 * Makes bytes showable: a byte with a named escape becomes that escape, other bytes from 0x20 to
 * 0x7E stay as they are, and the rest are spelled by the platform's byte escape.
 */
#include "text/escaped_text.h"

#include <cstdint>
#include <optional>

#include "platform/utf8.h"

namespace powersum {
namespace {

struct NamedEscape {
  char byte;
  std::string_view shown;
};

constexpr NamedEscape kNamedEscapes[] = {
    {'\t', "\\t"},
    {'\n', "\\n"},
    {'\r', "\\r"},
    {'\\', "\\\\"},
};

std::optional<std::string_view> NamedEscapeOf(char c) {
  for (const NamedEscape& escape : kNamedEscapes) {
    if (escape.byte == c) return escape.shown;
  }
  return std::nullopt;
}

}  // namespace

std::string EscapeBytes(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size());
  for (const char c : bytes) {
    // The names go first because the backslash, 0x5C, lies in the plain range below and would pass
    // unescaped.
    if (const std::optional<std::string_view> named = NamedEscapeOf(c)) {
      shown += *named;
      continue;
    }
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte >= 0x20 && byte <= 0x7E) {
      shown += c;
    } else {
      char escape[platform::kByteEscapeSize];
      platform::SpellByteEscape(byte, escape);
      shown.append(escape, sizeof escape);
    }
  }
  return shown;
}

}  // namespace powersum
