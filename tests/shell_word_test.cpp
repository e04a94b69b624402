// The program's name as the first word of a command a message suggests.
#include "text/shell_word.h"

#include <gtest/gtest.h>

#include <string>

namespace powersum {
namespace {

TEST(ShellWordTest, QuotesANameOnlyWhereTheShellWouldReadItOtherwise) {
  const struct {
    std::string name;
    std::string posix;
    std::string power_shell;
  } cases[] = {
      {"powersum", "powersum", "powersum"},
      {"powersum-1.0_x86+64", "powersum-1.0_x86+64", "& 'powersum-1.0_x86+64'"},
      {"powersum.exe", "powersum.exe", "powersum.exe"},
      {"power sum", "'power sum'", "& 'power sum'"},
      {"it's", "'it'\\''s'", "& 'it''s'"},
      {"a$b;c|d", "'a$b;c|d'", "& 'a$b;c|d'"},
      {"x=1", "'x=1'", "& 'x=1'"},  // an assignment as a command's first word
      {"~sum", "'~sum'", "& '~sum'"},
      {"bad\\xff", "'bad\\xff'", "bad\\xff"},  // an escaped byte: a backslash in sh
      {"\xE3\x83\x91\xE3\x83\xAF\xE3\x83\xBC\xE5\x92\x8C",
       "\xE3\x83\x91\xE3\x83\xAF\xE3\x83\xBC\xE5\x92\x8C",
       "& '\xE3\x83\x91\xE3\x83\xAF\xE3\x83\xBC\xE5\x92\x8C'"},  // パワー和
      {"\x95\x5C", "'\x95\x5C'", "& '\x95\x5C'"},  // Shift_JIS 表: its second byte is a backslash
      {"", "''", "& ''"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    EXPECT_EQ(PosixCommandWord(c.name), c.posix);
    EXPECT_EQ(PowerShellCommandWord(c.name), c.power_shell);
    EXPECT_EQ(IsQuotedWord(PosixCommandWord(c.name)), c.posix != c.name);
  }
}

}  // namespace
}  // namespace powersum
