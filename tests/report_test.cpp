// The fatal error report's text, byte for byte, and how an error address
// becomes the module and offset it names.
#include "frame/report.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/auxv.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "platform/process.h"
#include "tests/support/hex.h"
#include "tests/support/report_text.h"

extern "C" const char __executable_start[];  // set by the linker

namespace powersum {
namespace {

using testing::ComposeErrorReport;
using testing::FromHex;
using testing::ReportText;

const std::string kAfterClassName = FromHex("82 AA 83 82 83 57 83 85 81 5B 83 8B 20");
const std::string kAfterModuleName = FromHex("20 82 CC 20");
const std::string kAfterAddress = FromHex("20 82 C5 94 AD 90 B6 82 B5 82 DC 82 B5 82 BD 81 42");

// The first line of a report, up to and including its line feed.
std::string FirstLine(std::string_view class_name, std::string_view module,
                      std::string_view digits) {
  return std::string(class_name) + kAfterClassName + std::string(module) + kAfterModuleName +
         std::string(digits) + kAfterAddress + "\n";
}

const std::string kNotANumber =
    FromHex("93 FC 97 CD 92 6C 82 AA 90 94 92 6C 82 C5 82 CD 82 A0 82 E8 82 DC 82 B9 82 F1");

TEST(ComposeErrorReportTest, BytesForEachCase) {
  struct Case {
    const char* name;
    std::string class_name;
    std::string module;
    std::uintptr_t address;
    std::string message;
    std::string expected;
  };
  const std::vector<Case> cases = {
    {"invalid number", "EInOutError", "powersum", 0x8B47, kNotANumber,
     FirstLine("EInOutError", "powersum", "00008B47") + kNotANumber + "."},
    {"empty message: the line feed ends the text", "Exception", "p", 0, "",
     FirstLine("Exception", "p", "00000000")},
    {"message ending in a period gets no second one", "EExternal", "p", 0x10, "done.",
     FirstLine("EExternal", "p", "00000010") + "done."},
    {"the Japanese full stop is no period", "EAccessViolation", "p", 0xABCDEF, "x\x81\x42",
     FirstLine("EAccessViolation", "p", "00ABCDEF") + "x\x81\x42."},
    {"a lone period", "E", "p", 1, ".", FirstLine("E", "p", "00000001") + "."},
    {"fallback I/O message", "EInOutError", "powersum", 0x1234, BuildInOutError(103).Message(),
     FirstLine("EInOutError", "powersum", "00001234") +
         FromHex("49 2F 4F 20 83 47 83 89 81 5B 20 28") + "103)."},
    {"largest 32-bit offset", "EOverflow", "powersum", 0xFFFFFFFF, "m",
     FirstLine("EOverflow", "powersum", "FFFFFFFF") + "m."},
#if UINTPTR_MAX > 0xFFFFFFFF
    {"an offset beyond 32 bits is not cut short", "EOverflow", "powersum", 0x123456789A, "m",
     FirstLine("EOverflow", "powersum", "123456789A") + "m."},
#endif
    {"module name holding 0x5C as a second byte", "EOverflow", "\x95\x5C.exe", 0x20, "m",
     FirstLine("EOverflow", "\x95\x5C.exe", "00000020") + "m."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ComposeErrorReport(c.class_name, c.module, c.address, c.message), c.expected);
  }
}

TEST(ComposeErrorReportTest, ModuleNameIsCutAt260Bytes) {
  const std::string module(300, 'm');
  const std::string report = ComposeErrorReport("EOverflow", module, 0x10, "x");
  EXPECT_EQ(report, FirstLine("EOverflow", std::string(260, 'm'), "00000010") + "x.");
  // Exactly 260 bytes stays whole.
  EXPECT_EQ(ComposeErrorReport("E", std::string(260, 'n'), 0, ""),
            FirstLine("E", std::string(260, 'n'), "00000000"));
}

TEST(ComposeErrorReportTest, ReportIsCutAt1023Bytes) {
  const std::string head = FirstLine("EInOutError", "powersum", "00000001");
  const std::string long_message(2000, 'a');
  const std::string report = ComposeErrorReport("EInOutError", "powersum", 1, long_message);
  ASSERT_EQ(report.size(), kReportLimit);
  EXPECT_EQ(report, (head + long_message).substr(0, 1023));

  // A report of exactly 1,023 bytes keeps its period; one byte more loses it.
  const std::string fits(1023 - head.size() - 1, 'b');
  EXPECT_EQ(ComposeErrorReport("EInOutError", "powersum", 1, fits), head + fits + ".");
  const std::string over = fits + "b";
  EXPECT_EQ(ComposeErrorReport("EInOutError", "powersum", 1, over), head + over);
}

// The module name's place in the report, where a terminal shows the file
// system's spelling among the program's texts.
TEST(AppendErrorReportTest, NamesWhereTheModuleNameStands) {
  struct Case {
    std::string module;
    std::string shown;
  };
  for (const Case& c : {Case{"powersum", "powersum"},
                        Case{std::string(300, 'm'), std::string(260, 'm')}, Case{"", ""}}) {
    char buffer[kReportLimit];
    BoundedText report(buffer, sizeof buffer);
    const TextSpan name =
        AppendErrorReport(report, "EOverflow", {c.module, 0x10}, "x", TextForm::ShiftJis());
    EXPECT_EQ(name.start, std::string("EOverflow").size() + kAfterClassName.size());
    EXPECT_EQ(report.View().substr(name.start, name.size), c.shown);
  }
}

TEST(AddressOutsideImagesTest, FourKilobytesBelowExceptZero) {
  EXPECT_EQ(AddressOutsideImages(0), 0u);
  EXPECT_EQ(AddressOutsideImages(0x1000), 0u);
  EXPECT_EQ(AddressOutsideImages(0x5000), 0x4000u);
  EXPECT_EQ(AddressOutsideImages(0x12345678), 0x12344678u);
}

// --- Where an address lies, as the running test program shows it.

[[gnu::noinline]] int CodeInThisProgram() { return 7; }

TEST(LocateInImageTest, CodeOfThisProgramLiesInItsOwnImage) {
  const auto address = reinterpret_cast<const void*>(&CodeInThisProgram);
  const std::optional<platform::ImageLocation> location = platform::LocateInImage(address);
  ASSERT_TRUE(location);
  EXPECT_EQ(location->file_name, "report_test");
  EXPECT_EQ(platform::ProgramFileName(), "report_test");
  // The image starts on a page boundary, and the offset is below the address.
  const auto absolute = reinterpret_cast<std::uintptr_t>(address);
  EXPECT_LE(location->offset, absolute);
  EXPECT_EQ((absolute - location->offset) % 4096, 0u);
}

TEST(LocateInImageTest, SharedLibraryIsNamedByItsOwnFile) {
  // No program interpreter: a statically linked test program (the i686
  // cross build's), whose C library is part of its own image.
  if (getauxval(AT_BASE) == 0) GTEST_SKIP() << "a statically linked program has no shared library";
  const void* in_libc = dlsym(RTLD_DEFAULT, "getpid");  // not one a sanitizer wraps
  ASSERT_NE(in_libc, nullptr);
  const std::optional<platform::ImageLocation> location = platform::LocateInImage(in_libc);
  ASSERT_TRUE(location);
  EXPECT_EQ(location->file_name.rfind("libc", 0), 0u) << location->file_name;
}

TEST(LocateInImageTest, AddressesInNoImageHaveNoLocation) {
  EXPECT_FALSE(platform::LocateInImage(nullptr));
  EXPECT_FALSE(platform::LocateInImage(reinterpret_cast<const void*>(0x10)));
}

// An address a known distance into this program's image (its start as the
// dynamic linker records it) is shown as that distance.
TEST(FormatErrorReportTest, NamesThisProgramAndTheOffsetOfTheAddress) {
  // A statically linked program (no dynamic linker to ask) starts where the
  // linker put its first byte.
  const char* image_start = __executable_start;
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&CodeInThisProgram), &info) != 0) {
    image_start = static_cast<const char*>(info.dli_fbase);
  } else {
    ASSERT_EQ(getauxval(AT_BASE), 0u) << "dladdr failed in a dynamically linked program";
  }
  const EInOutError error = BuildInOutError(106);
  EXPECT_EQ(ReportText(error, image_start + 0x8B47),
            FirstLine("EInOutError", "report_test", "00008B47") + kNotANumber + ".");
  EXPECT_EQ(ReportText(error, image_start + 0x40),
            FirstLine("EInOutError", "report_test", "00000040") + kNotANumber + ".");
}

TEST(FormatErrorReportTest, AddressInNoImageIsShownBelowItselfUnderTheProgramName) {
  const EOverflow error = MakeOverflowError();
  const std::string message = error.Message() + ".";
  EXPECT_EQ(ReportText(error, nullptr),
            FirstLine("EOverflow", "report_test", "00000000") + message);
  EXPECT_EQ(ReportText(error, reinterpret_cast<const void*>(0x5010)),
            FirstLine("EOverflow", "report_test", "00004010") + message);
}

}  // namespace
}  // namespace powersum
