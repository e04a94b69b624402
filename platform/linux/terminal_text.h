// Shows the program's Shift_JIS (CP932) bytes correctly on a terminal that
// speaks another character set, typically UTF-8.
//
// Only what reaches a terminal is converted; files and pipes get the bytes
// as they are. A double-byte character split across two writes is kept
// whole; a byte sequence the terminal's set cannot show becomes a visible
// replacement mark, never silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace powersum::platform {

// True when `codeset` (as nl_langinfo(CODESET) names it) is Shift_JIS or
// CP932, so that the bytes can go to the terminal unchanged.
bool IsShiftJisCodeset(std::string_view codeset);

class TerminalText {
 public:
  // Converts from CP932 to `codeset`; Ready() is false when the system
  // cannot convert between the two.
  explicit TerminalText(const char* codeset);
  ~TerminalText();
  TerminalText(const TerminalText&) = delete;
  TerminalText& operator=(const TerminalText&) = delete;

  bool Ready() const { return converter_ != nullptr; }

  // The text to show for `bytes`. A lead byte at the end is held back and
  // joined to the next call's first byte.
  std::string Convert(const std::uint8_t* bytes, std::size_t size);

  // Whatever is held back, shown as a replacement mark (end of output).
  std::string Flush();

 private:
  void AppendReplacement(std::string& out) const;

  void* converter_ = nullptr;  // iconv_t
  bool utf8_ = false;
  bool has_pending_lead_ = false;
  std::uint8_t pending_lead_ = 0;
};

}  // namespace powersum::platform
