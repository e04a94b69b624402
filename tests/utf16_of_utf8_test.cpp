// The Windows console's fault path shows texts made ready in UTF-8 through
// its wide call: the decoding into UTF-16, pure, tested here on any system.
#include "platform/utf16_of_utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace powersum::platform {
namespace {

std::u16string Decode(std::string_view utf8, std::size_t capacity = 64) {
  std::u16string out(capacity, u'\0');
  const Utf16Piece piece = Utf16OfUtf8(utf8, out.data(), capacity);
  EXPECT_EQ(piece.used, utf8.size());
  out.resize(piece.written);
  return out;
}

TEST(Utf16OfUtf8Test, DecodesEveryLengthAndMarksWhatIsNoCharacter) {
  const struct {
    std::string_view utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"EOverflow.\r\n", u"EOverflow.\r\n"},
      {"\xE7\xB4\xAF\xE4\xB9\x97\xE3\x81\xAE\xE5\x92\x8C", u"累乗の和"},  // three bytes each
      {"\xCE\xA3\xEF\xBD\x8B", u"Σｋ"},                                   // two, three
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},                              // a surrogate pair
      {"\x95\x5C.exe", u"?\\.exe"},   // a Shift_JIS file name: 95 is no lead
      {"\xC0\xAF", u"??"},            // an overlong slash
      {"\xED\xA0\x80", u"???"},       // a surrogate's own code
      {"\xF4\x90\x80\x80", u"????"},  // beyond U+10FFFF
      {"\xE7\xB4", u"??"},            // cut short
      {"\xE7\xB4\x41", u"??A"},       // a continuation missing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.utf8));
    EXPECT_EQ(Decode(c.utf8), c.utf16);
  }
}

// A piece ends before a character that does not fit whole, and the next
// piece goes on from there.
TEST(Utf16OfUtf8Test, StopsBeforeACharacterThatDoesNotFit) {
  const std::string_view utf8 =
      "a\xF0\x9F\x98\x80"
      "b";
  char16_t out[2];
  const Utf16Piece first = Utf16OfUtf8(utf8, out, 2);
  EXPECT_EQ(first.used, 1u);
  EXPECT_EQ(first.written, 1u);
  EXPECT_EQ(Decode(utf8.substr(first.used), 3),
            u"\xD83D\xDE00"
            u"b");
}

}  // namespace
}  // namespace powersum::platform
