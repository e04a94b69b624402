// The dialogue's texts, byte for byte, against their hexadecimal form.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "dialogue/texts.h"

namespace powersum {
namespace {

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char byte : bytes) {
    if (!hex.empty()) hex += ' ';
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

struct TextCase {
  std::string_view text;
  const char* hex;
};

TEST(DialogueTexts, AreTheShiftJisBytes) {
  const TextCase cases[] = {
      {texts::kTitle,
       "97 DD 8F E6 82 CC 98 61 81 40 83 B0 82 8B 5E 6D 81 69 82 8B 3D 82 50 81 60 20 6E 81 6A"},
      {texts::kExponentPrompt,
       "89 BD 8F E6 82 CC 98 61 20 28 30 20 82 F0 93 FC 82 EA 82 E9 82 C6 8F 49 97 B9 29 20 5B 82 "
       "8D 5D 20 3F 20"},
      {texts::kLimitPrompt,
       "82 50 82 A9 82 E7 82 A2 82 AD 82 C2 82 DC 82 C5 82 CC 98 61 20 5B 82 8E 5D 20 3F 20"},
      {texts::kResultHead, "83 B0 82 8B 5E"},
      {texts::kResultMiddle, "81 69 82 8B 81 81 82 50 81 60"},
      {texts::kResultTail, "81 6A 81 81 20"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(Hex(c.text), c.hex);
}

}  // namespace
}  // namespace powersum
