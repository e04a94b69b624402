// The dialogue's texts, byte for byte, against their hexadecimal form.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "dialogue/texts.h"
#include "tests/support/dialogue_bytes.h"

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

// The program's texts against the tests' own record of them.
TEST(DialogueTexts, AreTheShiftJisBytes) {
  namespace hex = testing::dialogue_hex;
  const TextCase cases[] = {
      {texts::kTitle, hex::kTitle},
      {texts::kExponentPrompt, hex::kExponentPrompt},
      {texts::kLimitPrompt, hex::kLimitPrompt},
      {texts::kResultHead, hex::kResultHead},
      {texts::kResultMiddle, hex::kResultMiddle},
      {texts::kResultTail, hex::kResultTail},
  };
  for (const TextCase& c : cases) EXPECT_EQ(Hex(c.text), c.hex);
}

}  // namespace
}  // namespace powersum
