// Bytes of an argument as a message line shows them.
#include "text/escaped_text.h"

#include <gtest/gtest.h>

#include <string>

namespace powersum {
namespace {

TEST(EscapeBytesTest, OnlyPrintableAsciiStaysAsItIs) {
  const struct {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"", ""},
      {" 12 $ff -x ~", " 12 $ff -x ~"},                   // 0x20 and 0x7E, the printable edges
      {"x\ny\r\tz", "x\\ny\\r\\tz"},                      // the three named control bytes
      {"a\\nb", "a\\\\nb"},                               // a backslash written is no escape
      {"\x1b[31m", "\\x1b[31m"},                          // ESC cannot reach a terminal
      {std::string("\0\x1f", 2), "\\x00\\x1f"},           // NUL is one byte like any other
      {"\x7f\x80\xff", "\\x7f\\x80\\xff"},                // DEL and bytes above ASCII
      {"\xef\xbc\x91\x82\x50", "\\xef\\xbc\\x91\\x82P"},  // UTF-8 and Shift_JIS "1"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(EscapeBytes(c.bytes), c.shown);
  }
}

TEST(EscapeBytesTest, EveryByteComesOutPrintable) {
  std::string all;
  for (int byte = 0; byte <= 0xFF; ++byte) all += static_cast<char>(byte);
  const std::string shown = EscapeBytes(all);
  for (const unsigned char c : shown) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << static_cast<int>(c);
  // 95 printable bytes, the backslash doubled, 3 named escapes, 158 as \xHH.
  EXPECT_EQ(shown.size(), 94u + 2 + 3 * 2 + 158 * 4);
}

}  // namespace
}  // namespace powersum
