/*
 * Converts code page 932 bytes to UTF-8 by way of UTF-16, calling each system converter twice:
 * first for the size, then to fill. Utf8Stream holds back a split character's first byte, so a
 * stream's pieces must pass in order through one object.
 */
#include "platform/windows/utf8_text.h"

#include <windows.h>

#include <string>

#include "platform/output_encoding.h"
#include "platform/shift_jis.h"

namespace powersum::platform {
namespace {

constexpr UINT kShiftJisCodePage = 932;

}  // namespace

bool CanWriteEncoding(OutputEncoding encoding) {
  // Only UTF-8 output depends on the system having the code page.
  return encoding == OutputEncoding::kShiftJis || IsValidCodePage(kShiftJisCodePage) != FALSE;
}

std::string Cp932ToUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // A byte that is no CP932 character becomes the system's default mark,
  // never silence.
  const int wide_size = MultiByteToWideChar(kShiftJisCodePage, 0, text.data(), size, nullptr, 0);
  // On failure the input comes back unconverted.
  if (wide_size <= 0) return std::string(text);
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(kShiftJisCodePage, 0, text.data(), size, wide.data(), wide_size);
  const int utf8_size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  if (utf8_size <= 0) return std::string(text);
  std::string utf8(static_cast<std::size_t>(utf8_size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, utf8.data(), utf8_size, nullptr, nullptr);
  return utf8;
}

std::string Utf8Stream::Convert(const std::uint8_t* bytes, std::size_t size) {
  std::string input;
  if (has_pending_lead_) input += pending_lead_;
  input.append(reinterpret_cast<const char*>(bytes), size);
  has_pending_lead_ = false;
  // Only a lead byte that begins a character at the very end waits.
  std::size_t at = 0;
  // Walks from the front, since a second byte can look like a lead: 83 81 is one character, and
  // nothing waits.
  while (at < input.size()) {
    const bool lead = IsShiftJisLeadByte(static_cast<unsigned char>(input[at]));
    if (lead && at + 1 == input.size()) {
      has_pending_lead_ = true;
      pending_lead_ = input.back();
      input.pop_back();
      break;
    }
    at += lead ? 2 : 1;
  }
  // A piece of one lead byte gives an empty result.
  return Cp932ToUtf8(input);
}

}  // namespace powersum::platform
