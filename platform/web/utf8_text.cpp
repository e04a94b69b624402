#include "platform/web/utf8_text.h"

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shift_jis.h"

namespace powersum::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Where CP932 and JIS X 0208 part: the UTF-8 form CP932 gives.
struct Cp932Character {
  unsigned char lead;
  unsigned char trail;
  std::string_view utf8;
};

constexpr Cp932Character kCp932Characters[] = {
    {0x81, 0x5F, "\xEF\xBC\xBC"},  // U+FF3C fullwidth reverse solidus
    {0x81, 0x60, "\xEF\xBD\x9E"},  // U+FF5E fullwidth tilde, the wave dash
    {0x81, 0x61, "\xE2\x88\xA5"},  // U+2225 parallel to
    {0x81, 0x7C, "\xEF\xBC\x8D"},  // U+FF0D fullwidth hyphen-minus
    {0x81, 0x91, "\xEF\xBF\xA0"},  // U+FFE0 fullwidth cent sign
    {0x81, 0x92, "\xEF\xBF\xA1"},  // U+FFE1 fullwidth pound sign
    {0x81, 0xCA, "\xEF\xBF\xA2"},  // U+FFE2 fullwidth not sign
};

// The lead bytes of JIS X 0208's rows: 1 to 8 (81-84) and 16 to 84 (88-9F,
// E0-EA).
constexpr bool IsJisX0208Lead(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x84) || (byte >= 0x88 && byte <= 0x9F) ||
         (byte >= 0xE0 && byte <= 0xEA);
}

iconv_t AsIconv(void* converter) { return static_cast<iconv_t>(converter); }

}  // namespace

Utf8Text::Utf8Text() {
  const iconv_t converter = iconv_open("UTF-8", "SHIFT_JIS");
  if (converter != reinterpret_cast<iconv_t>(-1)) converter_ = converter;
}

Utf8Text::~Utf8Text() {
  if (converter_ != nullptr) iconv_close(AsIconv(converter_));
}

void Utf8Text::AppendCharacter(unsigned char lead, unsigned char trail, std::string& out) {
  for (const Cp932Character& character : kCp932Characters) {
    if (character.lead == lead && character.trail == trail) {
      out += character.utf8;
      return;
    }
  }
  const bool pair = trail != 0;
  if (pair && !IsJisX0208Lead(lead)) {
    out += kReplacement;
    return;
  }
  char input[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  char shown[8];
  char* in_pointer = input;
  std::size_t in_left = pair ? 2 : 1;
  char* out_pointer = shown;
  std::size_t out_left = sizeof shown;
  if (iconv(AsIconv(converter_), &in_pointer, &in_left, &out_pointer, &out_left) ==
      static_cast<std::size_t>(-1)) {
    out += kReplacement;
    return;
  }
  out.append(shown, static_cast<std::size_t>(out_pointer - shown));
}

std::string Utf8Text::ConvertInto(std::string_view text, bool hold_last_lead) {
  std::string out;
  out.reserve(text.size() * 2);
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      out += static_cast<char>(byte);
      ++at;
      continue;
    }
    if (!IsShiftJisLeadByte(byte)) {
      AppendCharacter(byte, 0, out);  // half-width katakana, or no character
      ++at;
      continue;
    }
    if (at + 1 == text.size()) {
      if (hold_last_lead) {
        held_ = true;
        held_byte_ = byte;
      } else {
        out += kReplacement;
      }
      break;
    }
    // The byte after a stray lead byte is its own character unless it
    // could be the second half of one.
    const auto trail = static_cast<unsigned char>(text[at + 1]);
    if (!IsShiftJisTrailByte(trail)) {
      out += kReplacement;
      ++at;
      continue;
    }
    AppendCharacter(byte, trail, out);
    at += 2;
  }
  return out;
}

std::string Utf8Text::Convert(const std::uint8_t* bytes, std::size_t size) {
  std::string input;
  if (held_) input += static_cast<char>(held_byte_);
  held_ = false;
  input.append(reinterpret_cast<const char*>(bytes), size);
  return ConvertInto(input, true);
}

std::string Utf8Text::ConvertText(std::string_view text) {
  const bool held = held_;
  const std::uint8_t held_byte = held_byte_;
  std::string out = ConvertInto(text, false);
  held_ = held;
  held_byte_ = held_byte;
  return out;
}

}  // namespace powersum::platform
