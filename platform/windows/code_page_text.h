// The program's Shift_JIS (code page 932) texts in Unicode, through the
// system's own converters: UTF-16 for the console's wide calls, UTF-8 for
// UTF-8 output; file names from the ANSI code page; and typed UTF-16 back
// in code page 932. Ordinary code only: each call allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace powersum::platform {

// The UTF-16 form of a whole Shift_JIS text.
std::wstring Cp932ToWide(std::string_view text);
// The UTF-16 form of bytes in the ANSI code page (file names).
std::wstring AnsiToWide(std::string_view text);
// The UTF-8 form of UTF-16 text.
std::string WideToUtf8(std::wstring_view text);
// The UTF-8 form of a whole Shift_JIS text.
std::string Cp932ToUtf8(std::string_view text);
// UTF-16 text in code page 932, as a console on that code page hands typed
// text over: a character it has no form for becomes its default mark.
std::string WideToCp932(std::wstring_view text);

// A Shift_JIS stream written in pieces, in UTF-16: a lead byte at the end of
// one piece waits to be joined to the next piece's first byte. A copy
// carries on from the same point.
class Cp932Pieces {
 public:
  std::wstring Convert(const std::uint8_t* bytes, std::size_t size);
  bool HoldsLead() const { return has_pending_lead_; }

 private:
  bool has_pending_lead_ = false;
  char pending_lead_ = 0;
};

}  // namespace powersum::platform
