// Conversion of the program's Shift_JIS output for a terminal of another
// character set.
#include "platform/linux/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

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

struct CharsetCase {
  const char* locale_name;
  const char* loaded_codeset;  // null: the locale is not installed
  const char* charset;
};

TEST(TerminalCharset, FollowsTheLocaleOrElseItsName) {
  const CharsetCase cases[] = {
      // The C locale, named or by default, is taken as UTF-8.
      {"", "ANSI_X3.4-1968", "UTF-8"},
      {"C", "ANSI_X3.4-1968", "UTF-8"},
      {"POSIX", "ANSI_X3.4-1968", "UTF-8"},
      // An installed locale speaks for itself.
      {"C.UTF-8", "UTF-8", "UTF-8"},
      {"ja_JP.eucJP", "EUC-JP", "EUC-JP"},
      {"en_US", "ISO-8859-1", "ISO-8859-1"},
      // A locale that is not installed: the set its name spells.
      {"en_US.UTF-8", nullptr, "UTF-8"},
      {"de_DE.utf8@euro", nullptr, "utf8"},
      {"ja_JP.eucJP", nullptr, "eucJP"},
      {"ja_JP.SJIS", nullptr, "SJIS"},
      {"ja_JP", nullptr, "UTF-8"},
      {"fr_FR.@euro", nullptr, "UTF-8"},
      // A wide set puts NUL bytes among ASCII: no terminal shows it.
      {"en_US.UTF-16", nullptr, "UTF-8"},
      {"en_US.utf32", nullptr, "UTF-8"},
      {"C.UCS-2", nullptr, "UTF-8"},
      {"xx_XX", "UTF-32LE", "UTF-8"},
  };
  for (const CharsetCase& c : cases) {
    EXPECT_EQ(TerminalCharset(c.locale_name, c.loaded_codeset), c.charset)
        << c.locale_name << " " << (c.loaded_codeset ? c.loaded_codeset : "(not installed)");
  }
}

TEST(TerminalText, TellsASetThatKeepsAsciiFromOneThatDoesNot) {
  for (const auto& [charset, keeps] : {std::pair{"UTF-8", true}, std::pair{"EUC-JP", true},
                                       std::pair{"UTF-16", false}, std::pair{"EBCDIC-US", false}}) {
    TerminalText text(charset);
    if (!text.Ready()) continue;  // a C library without this converter
    EXPECT_EQ(text.KeepsAscii(), keeps) << charset;
  }
}

TEST(TerminalCharset, TakesTheFirstLocaleVariableThatIsSet) {
  EXPECT_EQ(CharacterLocaleName("ja_JP.UTF-8", "C", "C"), "ja_JP.UTF-8");
  EXPECT_EQ(CharacterLocaleName("", "ja_JP.eucJP", "C"), "ja_JP.eucJP");
  EXPECT_EQ(CharacterLocaleName(nullptr, nullptr, "en_US.UTF-8"), "en_US.UTF-8");
  EXPECT_EQ(CharacterLocaleName(nullptr, "", ""), "");
}

// The conversion itself needs the C library's CP932 converter, which the
// target libraries of a cross toolchain (run under an emulator) lack.
class TerminalTextConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TerminalText("UTF-8").Ready()) GTEST_SKIP() << "this C library has no CP932 converter";
  }
};

TEST_F(TerminalTextConversion, ConvertsTheResultLineToUtf8) {
  TerminalText text("UTF-8");
  ASSERT_TRUE(text.Ready());
  // Σｋ^2（ｋ＝１～10）＝ 385, CR LF
  EXPECT_EQ(Convert(text,
                    "\x83\xB0\x82\x8B^2\x81\x69\x82\x8B\x81\x81\x82\x50\x81\x60"
                    "10\x81\x6A\x81\x81 385\r\n"),
            "Σｋ^2（ｋ＝１～10）＝ 385\r\n");
}

TEST_F(TerminalTextConversion, KeepsACharacterSplitAcrossWritesWhole) {
  TerminalText text("UTF-8");
  EXPECT_EQ(Convert(text, "ab\x97"), "ab");  // 累 is 97 DD
  EXPECT_EQ(Convert(text,
                    "\xDD"
                    "c"),
            "累c");
}

TEST_F(TerminalTextConversion, MarksWhatCannotBeShown) {
  TerminalText utf8("UTF-8");
  // 0xFD is no CP932 byte at all; 85 40 is a lead and a trail byte that
  // name no character, one mark for the pair.
  EXPECT_EQ(Convert(utf8,
                    "a\xFD"
                    "b\x85\x40"
                    "c"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c");
  // A lead byte before a byte that cannot stand second (a blank, a line
  // end) is marked alone, and the byte behind it is shown.
  EXPECT_EQ(Convert(utf8, "\x97 x\x82\r\n"), "\xEF\xBF\xBD x\xEF\xBF\xBD\r\n");

  TerminalText ascii("ANSI_X3.4-1968");
  ASSERT_TRUE(ascii.Ready());
  EXPECT_EQ(Convert(ascii, "m=\x82\x50!"), "m=?!");  // full-width １ has no ASCII form

  // A set the system cannot convert to at all is shown as ASCII.
  TerminalText unknown("NO-SUCH-CHARSET");
  ASSERT_TRUE(unknown.Ready());
  EXPECT_EQ(Convert(unknown, "m=\x82\x50!"), "m=?!");
}

// Each write stands on its own: a set with shift states is back in its
// initial state (ASCII) at the end of every piece.
TEST_F(TerminalTextConversion, EndsEveryPieceInTheInitialShiftState) {
  TerminalText jis("ISO-2022-JP");
  ASSERT_TRUE(jis.Ready());
  EXPECT_EQ(Convert(jis, "\x82\xA0"), "\x1B$B$\"\x1B(B");  // あ
  EXPECT_EQ(Convert(jis, "a"), "a");
}

TEST_F(TerminalTextConversion, ConvertsAWholeTextIntoABuffer) {
  TerminalText text("UTF-8");
  EXPECT_EQ(Convert(text, "a\x97"), "a");  // a stream's lead byte held back...
  char out[8];
  // ...does not touch a whole text, whose last lead byte is marked.
  ASSERT_EQ(text.ConvertText("\x82\xCC\x97", out, sizeof out), 6u);  // の, a mark
  EXPECT_EQ(std::string(out, 6), "の\xEF\xBF\xBD");
  // Only whole characters: の (three bytes) does not fit in two.
  EXPECT_EQ(text.ConvertText("a\x82\xCC", out, 2), 1u);
  EXPECT_EQ(Convert(text, "\xDD"), "累");
}

}  // namespace
}  // namespace powersum::platform
