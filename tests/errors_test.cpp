// The error classes, their tree, and the messages each failure is given.
#include "errors/errors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/hex.h"

namespace powersum {
namespace {

using testing::FromHex;

// --- The I/O message table.

TEST(BuildInOutErrorTest, TableRowsGiveTheirMessages) {
  // Pairs a code with the bytes of its message. The hex holds Shift_JIS, while this source file is
  // UTF-8, so a Japanese literal written here would not compare equal.
  struct Row {
    std::int32_t code;
    const char* hex;
  };
  const Row rows[] = {
      {2, "83 74 83 40 83 43 83 8B 82 AA 8C A9 82 C2 82 A9 82 E8 82 DC 82 B9 82 F1"},
      {3, "95 73 90 B3 82 C8 83 74 83 40 83 43 83 8B 96 BC 82 C5 82 B7"},
      {4,
       "83 49 81 5B 83 76 83 93 82 B5 82 BD 83 74 83 40 83 43 83 8B 82 AA 91 BD 82 B7 82 AC 82 "
       "DC 82 B7"},
      {5,
       "83 74 83 40 83 43 83 8B 82 D6 82 CC 83 41 83 4E 83 5A 83 58 82 AA 8B 91 94 DB 82 B3 82 "
       "EA 82 DC 82 B5 82 BD"},
      {100,
       "83 74 83 40 83 43 83 8B 82 CC 96 96 94 F6 88 C8 8D 7E 82 F0 93 C7 82 DD 8D 9E 82 DD "
       "82 DC 82 B5 82 BD"},
      {101, "83 66 83 42 83 58 83 4E 82 AA 82 A2 82 C1 82 CF 82 A2 82 C5 82 B7"},
      {106, "93 FC 97 CD 92 6C 82 AA 90 94 92 6C 82 C5 82 CD 82 A0 82 E8 82 DC 82 B9 82 F1"},
  };
  // The result code is checked along with the text, because the error must keep the number it was
  // built from even when its message does not show it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    const EInOutError error = BuildInOutError(row.code);
    EXPECT_EQ(error.Message(), FromHex(row.hex));
    EXPECT_EQ(error.ResultCode(), row.code);
    EXPECT_EQ(error.ClassName(), "EInOutError");
  }
}

TEST(BuildInOutErrorTest, OtherCodesTakeTheFallbackInDecimal) {
  // The head ends with the opening parenthesis. The closing one is added after the digits, so code
  // 103 is expected as the head, then "103", then ")".
  const std::string head = FromHex("49 2F 4F 20 83 47 83 89 81 5B 20 28");  // "I/O エラー ("
  struct Row {
    std::int32_t code;
    const char* digits;
  };
  // 103 and 104 lie between codes that have messages of their own, so a lookup by range instead of
  // by exact code would fail here. The smallest 32-bit value has no positive counterpart, so
  // digits made by negating it in 32 bits would overflow.
  const Row rows[] = {
      {103, "103"},
      {104, "104"},
      {0, "0"},
      {1, "1"},
      {32, "32"},
      {-1, "-1"},
      {std::numeric_limits<std::int32_t>::max(), "2147483647"},
      {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    const EInOutError error = BuildInOutError(row.code);
    EXPECT_EQ(error.Message(), head + row.digits + ")");
    EXPECT_EQ(error.ResultCode(), row.code);
  }
}

// --- The processor exception table.

// What a processor exception maps to: its class's name and its message.
struct Mapped {
  // Both members own their characters. The message is first written to a buffer local to Map, and
  // a view of it would dangle once Map returns.
  std::string class_name;
  std::string message;
};

// Runs one made-up fault through the mapping and returns both results. The defaults let table
// tests pass a status code alone; the access-violation test sets the rest.
Mapped Map(std::uint32_t status_code, std::uintptr_t code_address = 0x401234,
           std::uintptr_t accessed = 0, bool is_write = false, std::string_view module = "") {
  // The fault takes is_write before the accessed address, the reverse of Map's own parameters. The
  // addresses are plain numbers turned into pointers and refer to no object of the test.
  const platform::ProcessorFault fault{status_code, reinterpret_cast<const void*>(code_address),
                                       is_write, reinterpret_cast<const void*>(accessed)};
  // The message goes into storage supplied by the caller, and BoundedText is given its size. The
  // buffer must therefore outlive the text object and the view taken from it below.
  char buffer[kMessageLimit];
  BoundedText message(buffer, sizeof buffer);
  // One call gives two results: the class name is the return value, and the message is written
  // through the last argument.
  const std::string_view class_name =
      MapProcessorException(fault, module, TextForm::ShiftJis(), message);
  return {std::string(class_name), std::string(message.View())};
}

TEST(MapProcessorExceptionTest, TableRowsGiveClassAndMessage) {
  // Three status codes share this text and two share the next, so each is spelled once and used by
  // several rows.
  const char* const kInvalidOp =
      "95 73 90 B3 82 C8 95 82 93 AE 8F AC 90 94 93 5F 90 94 89 89 8E 5A 96 BD 97 DF";
  const char* const kUnderflow =
      "95 82 93 AE 8F AC 90 94 93 5F 90 94 82 CC 83 41 83 93 83 5F 81 5B 83 74 83 8D 81 5B";
  struct Row {
    std::uint32_t status_code;
    std::string_view class_name;
    const char* message_hex;
  };
  // Different codes may lead to one class, as 0xC0000093 and 0xC000008D both give EUnderflow.
  // 0xC0000005 has no row because its message is built from the fault's addresses; it has a test
  // of its own below.
  const Row rows[] = {
      {0xC0000094, "EDivByZero", "83 5B 83 8D 82 C9 82 E6 82 E9 8F 9C 8E 5A"},
      {0xC000008C, "ERangeError", "94 CD 88 CD 83 60 83 46 83 62 83 4E 83 47 83 89 81 5B"},
      {0xC0000095, "EIntOverflow", "90 AE 90 94 82 CC 83 49 81 5B 83 6F 81 5B 83 74 83 8D 81 5B"},
      {0xC0000090, "EInvalidOp", kInvalidOp},
      {0xC000008F, "EInvalidOp", kInvalidOp},
      {0xC0000092, "EInvalidOp", kInvalidOp},
      {0xC000008E, "EZeroDivide",
       "30 20 82 C9 82 E6 82 E9 95 82 93 AE 8F AC 90 94 93 5F 90 94 8F 9C 8E 5A"},
      {0xC0000091, "EOverflow",
       "95 82 93 AE 8F AC 90 94 93 5F 90 94 82 CC 83 49 81 5B 83 6F 81 5B 83 74 83 8D 81 5B"},
      {0xC0000093, "EUnderflow", kUnderflow},
      {0xC000008D, "EUnderflow", kUnderflow},
      {0xC0000096, "EPrivilege", "93 C1 8C A0 96 BD 97 DF 88 E1 94 BD"},
      {0xC000013A, "EControlC", "43 54 52 4C 2D 43"},
      {0xC00000FD, "EStackOverflow",
       "83 58 83 5E 83 62 83 4E 20 83 49 81 5B 83 6F 81 5B 83 74 83 8D 81 5B"},
  };
  for (const Row& row : rows) {
    // The trace shows the code in hexadecimal, so a failing row can be found in the table by its
    // digits.
    SCOPED_TRACE(::testing::Message() << std::hex << row.status_code);
    const Mapped mapped = Map(row.status_code);
    EXPECT_EQ(mapped.class_name, row.class_name);
    EXPECT_EQ(mapped.message, FromHex(row.message_hex));
  }
}

// The status code is written without leading zeros, unlike an address, which is filled up to eight
// digits: 0x1 gives "1" here, but would give "00000001" as an address.
TEST(MapProcessorExceptionTest, UnknownStatusTakesTheFallbackInUppercaseHex) {
  const std::string head = FromHex("8A 4F 95 94 97 E1 8A 4F 20");  // "外部例外 "
  struct Row {
    std::uint32_t status_code;
    const char* digits;
  };
  // The top bit is set in three of these codes, so digits produced from a signed value would show.
  // 0xABC checks that the letters are capitals and that nothing is put in front of them.
  for (const Row& row : {Row{0xC000001D, "C000001D"}, Row{0x80000003, "80000003"}, Row{0x1, "1"},
                         Row{0xABC, "ABC"}, Row{0xFFFFFFFF, "FFFFFFFF"}}) {
    SCOPED_TRACE(row.digits);
    // The code address is null here: this fallback must come out the same without a usable
    // address.
    const Mapped mapped = Map(row.status_code, 0);
    EXPECT_EQ(mapped.class_name, "EExternalException");
    EXPECT_EQ(mapped.message, head + row.digits);
  }
}

// --- The access-violation message.

const std::string kModuleHead = FromHex("83 82 83 57 83 85 81 5B 83 8B 20 27");  // "モジュール '"
// Starts with the quote that closes the module name; kModuleHead ends with the one that opens it.
// With no module, both pieces are left out.
const std::string kAfterModule = FromHex("27 20 82 CC");                         // "' の"
// Used twice in a message, before the address of the code and before the address accessed. The
// trailing blank separates it from the digits.
const std::string kAddress = FromHex("83 41 83 68 83 8C 83 58 20");              // "アドレス "
const std::string kAt = FromHex("20 82 C5");                                     // " で"
const std::string kTowards = FromHex("20 82 C9 91 CE 82 B7 82 E9");              // " に対する"
const std::string kRead = FromHex("93 C7 82 DD 8D 9E 82 DD");                    // 読み込み
const std::string kWrite = FromHex("8F 91 82 AB 8D 9E 82 DD");                   // 書き込み
const std::string kViolated =
    FromHex("88 E1 94 BD 82 AA 82 A8 82 AB 82 DC 82 B5 82 BD 81 42");  // 違反がおきました。

// The expected text is joined in a fixed order: the module if there is one, the code address, the
// accessed address, then the kind of access. Both addresses differ within each case, so swapping
// them would fail.
TEST(MapProcessorExceptionTest, AccessViolationNamesModuleAddressesAndKind) {
  struct Case {
    const char* name;
    std::uintptr_t code;
    std::uintptr_t accessed;
    bool is_write;
    std::string module;
    std::string expected;
  };
  // The second byte of 表 is 5C, the same value as a backslash, so a bytewise search for a path
  // separator would cut that name in half. The 64-bit case is compiled conditionally because its
  // constants would not fit a 32-bit uintptr_t, and braces reject such narrowing.
  const std::vector<Case> cases = {
    {"read in a module", 0x401A2B, 0x10, false, "powersum",
     kModuleHead + "powersum" + kAfterModule + kAddress + "00401A2B" + kAt + kAddress + "00000010" +
         kTowards + kRead + kViolated},
    {"write in a module", 0x401A2B, 0, true, "powersum",
     kModuleHead + "powersum" + kAfterModule + kAddress + "00401A2B" + kAt + kAddress + "00000000" +
         kTowards + kWrite + kViolated},
    {"no module", 0x7FFE0000, 0xFFFFFFFF, false, "",
     kAddress + "7FFE0000" + kAt + kAddress + "FFFFFFFF" + kTowards + kRead + kViolated},
    // A module name holding 表 (95 5C) is kept whole.
    {"double-byte module name", 0x1000, 0x2000, true, "\x95\x5C.exe",
     kModuleHead + "\x95\x5C.exe" + kAfterModule + kAddress + "00001000" + kAt + kAddress +
         "00002000" + kTowards + kWrite + kViolated},
#if UINTPTR_MAX > 0xFFFFFFFF
    // 64-bit addresses keep every significant digit.
    {"64-bit addresses", 0x55D0C0DE1234, 0x100000000, false, "",
     kAddress + "55D0C0DE1234" + kAt + kAddress + "100000000" + kTowards + kRead + kViolated},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The accessed address and the write flag change the result for this status code, so here they
    // are passed explicitly.
    const Mapped mapped = Map(0xC0000005, c.code, c.accessed, c.is_write, c.module);
    EXPECT_EQ(mapped.class_name, "EAccessViolation");
    EXPECT_EQ(mapped.message, c.expected);
  }
}

// --- The rest.

TEST(BoundedTextTest, AddressHasEightDigitsOrEverySignificantOne) {
  struct Row {
    std::uintptr_t value;
    const char* text;
  };
  // Eight digits is a minimum width: 0x8B47 gains four zeros, while 0xFFFFFFFF fills the width
  // exactly.
  std::vector<Row> rows = {Row{0, "00000000"}, Row{0x8B47, "00008B47"}, Row{0xABCDEF, "00ABCDEF"},
                           Row{0xFFFFFFFF, "FFFFFFFF"}};
#if UINTPTR_MAX > 0xFFFFFFFF
  // One past the 32-bit range needs a ninth digit, and the largest value needs sixteen. Cutting to
  // eight digits would turn 0x100000000 into "00000000".
  rows.insert(rows.end(), {Row{0x100000000, "100000000"}, Row{0x7FFD12345678, "7FFD12345678"},
                           Row{~std::uintptr_t{0}, "FFFFFFFFFFFFFFFF"}});
#endif
  for (const Row& row : rows) {
    // On a 64-bit build the longest row fills all 16 bytes, which leaves no place for a
    // terminating NUL. The text's length must therefore come from the view.
    char buffer[16];
    BoundedText text(buffer, sizeof buffer);
    text.AppendAddress(row.value);
    EXPECT_EQ(text.View(), row.text);
  }
}

TEST(HeapErrorTest, OutOfMemoryCarriesItsMessage) {
  const EOutOfMemory out_of_memory = MakeOutOfMemoryError();
  EXPECT_EQ(out_of_memory.ClassName(), "EOutOfMemory");
  EXPECT_EQ(out_of_memory.Message(),
            FromHex("83 81 83 82 83 8A 82 AA 91 AB 82 E8 82 DC 82 B9 82 F1"));
}

TEST(MakeOverflowErrorTest, IsTheFloatingPointOverflow) {
  // This error is made without any processor fault, yet it must carry the same status code and
  // message as the EOverflow row of the table above.
  const EOverflow error = MakeOverflowError();
  EXPECT_EQ(error.ClassName(), "EOverflow");
  EXPECT_EQ(error.Information().status_code, 0xC0000091u);
  // 浮動小数点数のオーバーフロー
  EXPECT_EQ(error.Message(), FromHex("95 82 93 AE 8F AC 90 94 93 5F 90 94 82 CC 83 49 81 5B 83 6F "
                                     "81 5B 83 74 83 8D 81 5B"));
}

// True for Base itself and for classes derived from it. The pointer form of dynamic_cast gives
// null on a mismatch, where the reference form would throw.
template <class Base>
bool Is(const Exception& error) {
  return dynamic_cast<const Base*>(&error) != nullptr;
}

// The external classes take a fault as well as a message. An empty one is enough here, as the tree
// test looks at the type alone. The object is later destroyed through its Exception base.
template <class Error>
std::unique_ptr<Exception> MakeExternal() {
  return std::make_unique<Error>("", platform::ProcessorFault{});
}

// --- The class tree: every class shows its own name and has exactly the
// bases the tree gives it.

TEST(ErrorClassTreeTest, ClassesHaveTheirNamesAndBases) {
  // The flags say which branch bases the class must have, counting the class itself, so EIntError
  // sets int_error as well as external. EInOutError has no flag and is recognised by its name.
  struct Node {
    std::unique_ptr<Exception> error;
    std::string_view name;
    bool heap, external, int_error, math_error;
  };
  // Nodes are pushed one at a time because an initializer list would have to copy them, and a
  // unique_ptr cannot be copied. The order matters: the sibling checks at the end pick nodes by
  // index.
  std::vector<Node> nodes;
  nodes.push_back({std::make_unique<Exception>(""), "Exception", false, false, false, false});
  nodes.push_back(
      {std::make_unique<EInOutError>("", 0), "EInOutError", false, false, false, false});
  nodes.push_back(
      {std::make_unique<EHeapException>(""), "EHeapException", true, false, false, false});
  nodes.push_back({std::make_unique<EOutOfMemory>(""), "EOutOfMemory", true, false, false, false});
  nodes.push_back(
      {std::make_unique<EInvalidPointer>(""), "EInvalidPointer", true, false, false, false});
  nodes.push_back({MakeExternal<EExternal>(), "EExternal", false, true, false, false});
  nodes.push_back(
      {MakeExternal<EExternalException>(), "EExternalException", false, true, false, false});
  nodes.push_back(
      {MakeExternal<EAccessViolation>(), "EAccessViolation", false, true, false, false});
  nodes.push_back({MakeExternal<EPrivilege>(), "EPrivilege", false, true, false, false});
  nodes.push_back({MakeExternal<EStackOverflow>(), "EStackOverflow", false, true, false, false});
  nodes.push_back({MakeExternal<EControlC>(), "EControlC", false, true, false, false});
  nodes.push_back({MakeExternal<EIntError>(), "EIntError", false, true, true, false});
  nodes.push_back({MakeExternal<EDivByZero>(), "EDivByZero", false, true, true, false});
  nodes.push_back({MakeExternal<ERangeError>(), "ERangeError", false, true, true, false});
  nodes.push_back({MakeExternal<EIntOverflow>(), "EIntOverflow", false, true, true, false});
  nodes.push_back({MakeExternal<EMathError>(), "EMathError", false, true, false, true});
  nodes.push_back({MakeExternal<EInvalidOp>(), "EInvalidOp", false, true, false, true});
  nodes.push_back({MakeExternal<EZeroDivide>(), "EZeroDivide", false, true, false, true});
  nodes.push_back({MakeExternal<EOverflow>(), "EOverflow", false, true, false, true});
  nodes.push_back({MakeExternal<EUnderflow>(), "EUnderflow", false, true, false, true});
  for (const Node& node : nodes) {
    SCOPED_TRACE(node.name);
    // The call goes through a pointer to Exception, so a class that did not override its name
    // would show an inherited one.
    EXPECT_EQ(node.error->ClassName(), node.name);
    // Both outcomes are checked for each base, so an extra base fails just as a missing one does.
    EXPECT_EQ(Is<EInOutError>(*node.error), node.name == "EInOutError");
    EXPECT_EQ(Is<EHeapException>(*node.error), node.heap);
    EXPECT_EQ(Is<EExternal>(*node.error), node.external);
    EXPECT_EQ(Is<EIntError>(*node.error), node.int_error);
    EXPECT_EQ(Is<EMathError>(*node.error), node.math_error);
  }
  // Siblings are not related.
  EXPECT_FALSE(Is<EOverflow>(*nodes[16].error));    // EInvalidOp
  // Both classes set the heap flag and no other, so the loop above would still pass if one were
  // derived from the other.
  EXPECT_FALSE(Is<EOutOfMemory>(*nodes[4].error));  // EInvalidPointer
  // The same holds among the integer errors. Index 14 counts from zero in push order, so a node
  // inserted earlier would shift it.
  EXPECT_FALSE(Is<EDivByZero>(*nodes[14].error));   // EIntOverflow
}

}  // namespace
}  // namespace powersum
