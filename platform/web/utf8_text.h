// The program's Shift_JIS (CP932) texts in UTF-8, for the UTF-8 output.
//
// The runtime's C library converts JIS X 0208, the character set of every
// text the program writes; CP932 differs from it in seven characters of its
// first row (the wave dash 81 60 is U+FF5E there, as the Linux and Windows
// programs show it), which a table here puts right. CP932's extensions (the
// NEC and IBM rows, the user-defined area) are no text of the program's and
// are shown as the replacement mark, like a byte that starts no character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace powersum::platform {

class Utf8Text {
 public:
  // Opens the runtime's converter; Ready() says whether it could.
  Utf8Text();
  ~Utf8Text();
  Utf8Text(const Utf8Text&) = delete;
  Utf8Text& operator=(const Utf8Text&) = delete;

  bool Ready() const { return converter_ != nullptr; }

  // The UTF-8 form of `bytes`, the next piece of a stream: a lead byte at
  // the end is held back and joined to the next piece's first byte.
  std::string Convert(const std::uint8_t* bytes, std::size_t size);

  // The UTF-8 form of the whole text `text`: nothing held back, the
  // stream's state left alone.
  std::string ConvertText(std::string_view text);

 private:
  void AppendCharacter(unsigned char lead, unsigned char trail, std::string& out);
  std::string ConvertInto(std::string_view text, bool hold_last_lead);

  void* converter_ = nullptr;  // iconv_t
  bool held_ = false;
  std::uint8_t held_byte_ = 0;
};

}  // namespace powersum::platform
