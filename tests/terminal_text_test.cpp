// Conversion of the program's Shift_JIS output for a terminal of another
// character set.
#include "platform/linux/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace powersum::platform {
namespace {

std::string Convert(TerminalText& text, std::string_view bytes) {
  return text.Convert(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(TerminalText, RecognisesShiftJisCodesets) {
  for (const char* name : {"SHIFT_JIS", "Shift-JIS", "SJIS", "CP932", "cp932", "MS932"}) {
    EXPECT_TRUE(IsShiftJisCodeset(name)) << name;
  }
  for (const char* name : {"UTF-8", "ANSI_X3.4-1968", "EUC-JP", "ISO-8859-1"}) {
    EXPECT_FALSE(IsShiftJisCodeset(name)) << name;
  }
}

TEST(TerminalText, ConvertsTheResultLineToUtf8) {
  TerminalText text("UTF-8");
  ASSERT_TRUE(text.Ready());
  // Σｋ^2（ｋ＝１～10）＝ 385, CR LF
  EXPECT_EQ(Convert(text,
                    "\x83\xB0\x82\x8B^2\x81\x69\x82\x8B\x81\x81\x82\x50\x81\x60"
                    "10\x81\x6A\x81\x81 385\r\n"),
            "Σｋ^2（ｋ＝１～10）＝ 385\r\n");
}

TEST(TerminalText, KeepsACharacterSplitAcrossWritesWhole) {
  TerminalText text("UTF-8");
  EXPECT_EQ(Convert(text, "ab\x97"), "ab");  // 累 is 97 DD
  EXPECT_EQ(Convert(text,
                    "\xDD"
                    "c"),
            "累c");
  EXPECT_EQ(text.Flush(), "");
}

TEST(TerminalText, MarksWhatCannotBeShown) {
  TerminalText utf8("UTF-8");
  // 0xA0 and 0xFD are no CP932 characters; a lead byte left at the very end
  // of the output is marked by Flush.
  EXPECT_EQ(Convert(utf8,
                    "a\xFD"
                    "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(Convert(utf8, "\x82"), "");
  EXPECT_EQ(utf8.Flush(), "\xEF\xBF\xBD");

  TerminalText ascii("ANSI_X3.4-1968");
  ASSERT_TRUE(ascii.Ready());
  EXPECT_EQ(Convert(ascii, "m=\x82\x50!"), "m=?!");  // full-width １ has no ASCII form
}

}  // namespace
}  // namespace powersum::platform
