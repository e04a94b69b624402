// The module's file name cut from its path, honouring double-byte
// characters whose second byte is a backslash or a colon.
#include "platform/module_name.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

#include "platform/process.h"

namespace powersum::platform {
namespace {

struct NameCase {
  std::string_view path;
  std::string_view separators;
  LeadBytePredicate is_lead_byte;
  std::string_view name;
};

// A single-byte code page: no byte begins a double-byte character.
bool NoLeadByte(unsigned char) { return false; }

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << '"' << c.path << "\" split at \"" << c.separators << '"'
       << (c.is_lead_byte == &IsShiftJisLeadByte ? " in Shift_JIS" : " in a single-byte code page");
}

class ModuleFileNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(ModuleFileNameTable, IsThePartAfterTheLastRealSeparator) {
  const NameCase& c = GetParam();
  EXPECT_EQ(ModuleFileName(c.path, c.separators, c.is_lead_byte), c.name);
}

// Shift_JIS bytes: 表 95 5C, ソ 83 5C, ＆ 81 95.
INSTANTIATE_TEST_SUITE_P(
    Paths, ModuleFileNameTable,
    ::testing::Values(
        NameCase{"C:\\Tools\\powersum.exe", kBackslash, &IsShiftJisLeadByte, "powersum.exe"},
        NameCase{"powersum.exe", kBackslash, &IsShiftJisLeadByte, "powersum.exe"},
        NameCase{"C:\\Tools\\", kBackslash, &IsShiftJisLeadByte, ""},
        NameCase{"", kBackslash, &IsShiftJisLeadByte, ""},
        // 表 in the directory: its 5C is no separator, the real ones still are.
        NameCase{"C:\\\x95\x5C\\powersum.exe", kBackslash, &IsShiftJisLeadByte, "powersum.exe"},
        // 表 in the file name itself keeps the whole name together.
        NameCase{"C:\\Tools\\\x95\x5C.exe", kBackslash, &IsShiftJisLeadByte, "\x95\x5C.exe"},
        NameCase{"C:\\Tools\\\x83\x5C\x95\x5C", kBackslash, &IsShiftJisLeadByte,
                 "\x83\x5C\x95\x5C"},
        // A second byte in the lead range (＆ is 81 95) leads nothing: the
        // backslash behind it is real. Only a walk from the start knows that.
        NameCase{"C:\\\x81\x95\\powersum.exe", kBackslash, &IsShiftJisLeadByte, "powersum.exe"},
        // The same bytes in a single-byte code page are two characters and a
        // real backslash.
        NameCase{"C:\\Tools\\\x95\x5C.exe", kBackslash, &NoLeadByte, ".exe"},
        // A lead byte at the very end stands alone.
        NameCase{"C:\\Tools\\a\x95", kBackslash, &IsShiftJisLeadByte, "a\x95"},
        // The access-violation message also splits at a colon, unless it is
        // a second byte.
        NameCase{"C:powersum.exe", kBackslashOrColon, &IsShiftJisLeadByte, "powersum.exe"},
        NameCase{"C:powersum.exe", kBackslash, &IsShiftJisLeadByte, "C:powersum.exe"},
        NameCase{"C:\\Tools\\a\x95:b.exe", kBackslashOrColon, &IsShiftJisLeadByte, "a\x95:b.exe"}));

TEST(ShiftJisLeadBytes, AreTheTwoRangesAndNoMore) {
  // The edges of 81-9F and E0-FC, with half-width katakana (A1-DF) between.
  const unsigned char leads[] = {0x81, 0x95, 0x9F, 0xE0, 0xFC};
  const unsigned char others[] = {0x00, 0x3A, 0x5C, 0x7F, 0x80, 0xA0, 0xB1, 0xDF, 0xFD, 0xFF};
  for (unsigned char byte : leads) EXPECT_TRUE(IsShiftJisLeadByte(byte)) << int{byte};
  for (unsigned char byte : others) EXPECT_FALSE(IsShiftJisLeadByte(byte)) << int{byte};
}

TEST(ShiftJisTrailBytes, AreTheTwoRangesAndNoMore) {
  // The edges of 40-7E and 80-FC; 7F and every blank or control byte are out.
  const unsigned char trails[] = {0x40, 0x5C, 0x7E, 0x80, 0xA0, 0xFC};
  const unsigned char others[] = {0x00, 0x0A, 0x0D, 0x20, 0x3F, 0x7F, 0xFD, 0xFF};
  for (unsigned char byte : trails) EXPECT_TRUE(IsShiftJisTrailByte(byte)) << int{byte};
  for (unsigned char byte : others) EXPECT_FALSE(IsShiftJisTrailByte(byte)) << int{byte};
}

// The access-violation message's name for a module: after the last colon of
// the file name as well, unless that colon is a second byte.
TEST(MessageModuleNameTest, CutsAfterTheLastColonToo) {
  EXPECT_EQ(MessageModuleName("powersum"), "powersum");
  EXPECT_EQ(MessageModuleName("fault:program"), "program");
  EXPECT_EQ(MessageModuleName("a:b:c.exe"), "c.exe");
  EXPECT_EQ(MessageModuleName("fault:"), "");
  EXPECT_EQ(MessageModuleName("a\x95:b.exe"), "a\x95:b.exe");
}

}  // namespace
}  // namespace powersum::platform
