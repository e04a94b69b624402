#include "platform/linux/terminal_text.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>

namespace powersum::platform {
namespace {

// Lead bytes of CP932 double-byte characters.
bool IsLeadByte(std::uint8_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

std::string NormalisedCodeset(std::string_view codeset) {
  std::string name;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

iconv_t AsIconv(void* converter) { return static_cast<iconv_t>(converter); }

// U+FFFD REPLACEMENT CHARACTER where the terminal speaks UTF-8; a question
// mark elsewhere, since every character set has one.
constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";
constexpr std::string_view kAsciiReplacement = "?";

}  // namespace

bool IsShiftJisCodeset(std::string_view codeset) {
  const std::string name = NormalisedCodeset(codeset);
  return name == "SHIFTJIS" || name == "SJIS" || name == "CP932" || name == "MS932" ||
         name == "WINDOWS31J" || name == "IBM943" || name == "CSSHIFTJIS";
}

TerminalText::TerminalText(const char* codeset) {
  iconv_t converter = iconv_open(codeset, "CP932");
  if (converter != reinterpret_cast<iconv_t>(-1)) converter_ = converter;
  const std::string name = NormalisedCodeset(codeset);
  utf8_ = name == "UTF8";
}

TerminalText::~TerminalText() {
  if (converter_) iconv_close(AsIconv(converter_));
}

void TerminalText::AppendReplacement(std::string& out) const {
  out += utf8_ ? kUtf8Replacement : kAsciiReplacement;
}

std::string TerminalText::Convert(const std::uint8_t* bytes, std::size_t size) {
  std::string input;
  if (has_pending_lead_) input += static_cast<char>(pending_lead_);
  input.append(reinterpret_cast<const char*>(bytes), size);
  has_pending_lead_ = false;

  std::string out;
  std::size_t at = 0;
  char chunk[512];
  while (at < input.size()) {
    char* in_pointer = input.data() + at;
    std::size_t in_left = input.size() - at;
    char* out_pointer = chunk;
    std::size_t out_left = sizeof chunk;
    const std::size_t result =
        iconv(AsIconv(converter_), &in_pointer, &in_left, &out_pointer, &out_left);
    out.append(chunk, static_cast<std::size_t>(out_pointer - chunk));
    at = input.size() - in_left;
    if (result != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    const std::uint8_t byte = static_cast<std::uint8_t>(input[at]);
    if (errno == EINVAL && in_left == 1 && IsLeadByte(byte)) {
      // The character's second byte comes with the next write.
      has_pending_lead_ = true;
      pending_lead_ = byte;
      break;
    }
    // A character the terminal cannot show (or no CP932 character at all):
    // mark it and go on behind it.
    AppendReplacement(out);
    at += (IsLeadByte(byte) && in_left >= 2) ? 2 : 1;
  }
  return out;
}

std::string TerminalText::Flush() {
  std::string out;
  if (has_pending_lead_) AppendReplacement(out);
  has_pending_lead_ = false;
  return out;
}

}  // namespace powersum::platform
