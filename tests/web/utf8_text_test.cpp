// The WebAssembly platform's UTF-8 form of the program's Shift_JIS texts:
// CP932's own characters where it parts from JIS X 0208, characters split
// between two writes, and what is no text of the program's.
#include "platform/web/utf8_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace powersum::platform {
namespace {

std::string Whole(std::string_view text) {
  Utf8Text utf8;
  EXPECT_TRUE(utf8.Ready());
  return utf8.ConvertText(text);
}

struct Case {
  const char* what;
  std::string_view shift_jis;
  std::string_view utf8;
};

const Case kCases[] = {
    {"ASCII and the title's plain characters", "^m= n\r\n", "^m= n\r\n"},
    {"the title", "\x97\xDD\x8F\xE6\x82\xCC\x98\x61\x81\x40\x83\xB0\x82\x8B", "累乗の和　Σｋ"},
    {"the wave dash, CP932's U+FF5E", "\x81\x60", "\uFF5E"},
    {"the other characters of CP932's own in the first row",
     "\x81\x5F\x81\x61\x81\x7C\x81\x91\x81\x92\x81\xCA", "\uFF3C\u2225\uFF0D\uFFE0\uFFE1\uFFE2"},
    {"a half-width katakana", "\xB1", "\uFF71"},
    {"an NEC character, no text of the program's", "\x87\x40", "\uFFFD"},
    {"a lead byte at the end", "a\x82", "a\uFFFD"},
    {"a lead byte before a line end", "\x82\r\n", "\uFFFD\r\n"},
};

TEST(WebUtf8TextTest, EachTextIsItsCp932Form) {
  for (const Case& c : kCases) {
    EXPECT_EQ(Whole(c.shift_jis), c.utf8) << c.what;
  }
}

// The console writes its buffer in blocks, which may part a character's
// two bytes: the lead byte waits for the next piece.
TEST(WebUtf8TextTest, ACharacterSplitBetweenPiecesIsJoined) {
  const std::string text = "\x83\xB0\x82\x8B\x5E\x32\x81\x60";  // Σｋ^2～
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    Utf8Text utf8;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::string shown =
        utf8.Convert(bytes, cut) + utf8.Convert(bytes + cut, text.size() - cut);
    EXPECT_EQ(shown, "Σｋ^2\uFF5E") << "cut after " << cut;
  }
}

}  // namespace
}  // namespace powersum::platform
