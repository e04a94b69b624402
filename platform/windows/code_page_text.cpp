#include "platform/windows/code_page_text.h"

#include <windows.h>

#include <string>

#include "platform/output_encoding.h"
#include "platform/shift_jis.h"

namespace powersum::platform {
namespace {

constexpr UINT kShiftJisCodePage = 932;

// A byte that is no character of the code page becomes the system's
// default mark, never silence. Empty when the system cannot convert at all.
std::wstring ToWide(UINT code_page, std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int wide_size = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  if (wide_size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), wide_size);
  return wide;
}

std::string FromWide(UINT code_page, std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int narrow_size =
      WideCharToMultiByte(code_page, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (narrow_size <= 0) return {};
  std::string narrow(static_cast<std::size_t>(narrow_size), '\0');
  WideCharToMultiByte(code_page, 0, wide.data(), size, narrow.data(), narrow_size, nullptr,
                      nullptr);
  return narrow;
}

}  // namespace

bool CanWriteEncoding(OutputEncoding encoding) {
  return encoding == OutputEncoding::kShiftJis || IsValidCodePage(kShiftJisCodePage) != FALSE;
}

std::wstring Cp932ToWide(std::string_view text) { return ToWide(kShiftJisCodePage, text); }

std::wstring AnsiToWide(std::string_view text) { return ToWide(CP_ACP, text); }

std::string WideToUtf8(std::wstring_view text) { return FromWide(CP_UTF8, text); }

std::string Cp932ToUtf8(std::string_view text) {
  if (text.empty()) return {};
  const std::string utf8 = WideToUtf8(Cp932ToWide(text));
  // A system without the converter writes the bytes as they are.
  return utf8.empty() ? std::string(text) : utf8;
}

std::string WideToCp932(std::wstring_view text) { return FromWide(kShiftJisCodePage, text); }

std::wstring Cp932Pieces::Convert(const std::uint8_t* bytes, std::size_t size) {
  std::string input;
  if (has_pending_lead_) input += pending_lead_;
  input.append(reinterpret_cast<const char*>(bytes), size);
  has_pending_lead_ = false;
  // Only a lead byte that begins a character at the very end waits.
  std::size_t at = 0;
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
  return Cp932ToWide(input);
}

}  // namespace powersum::platform
