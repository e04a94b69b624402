// The console's statements over an in-memory standard input and output.
#include "console/console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "tests/support/bound_console.h"
#include "tests/support/fake_io.h"
#include "tests/support/hex.h"

namespace powersum {
namespace {

using testing::FakeStandardIo;
using testing::FromHex;
using Kind = FakeStandardIo::Call::Kind;
using platform::OutputKind;

// What one statement came to: the value read, and the code it failed with.
struct Outcome {
  std::int32_t value = 0;
  std::int32_t code = 0;

  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* out) {
  *out << "{value " << o.value << ", code " << o.code << "}";
}

std::int32_t FinishStatement() {
  try {
    CheckResult();
  } catch (const EInOutError& error) {
    return error.ResultCode();
  }
  return 0;
}

Outcome InputStatement() {
  Outcome outcome;
  outcome.value = ReadInteger();
  SkipLine();
  outcome.code = FinishStatement();
  return outcome;
}

std::int32_t OutputStatement(std::string_view text) {
  WriteText(text);
  EndOutputStatement();
  return FinishStatement();
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { BindConsole(io_); }
  void TearDown() override { testing::UnbindConsole(); }

  std::vector<Outcome> InputStatements(std::size_t count) {
    std::vector<Outcome> outcomes;
    for (std::size_t i = 0; i < count; ++i) outcomes.push_back(InputStatement());
    return outcomes;
  }

  FakeStandardIo io_;
};

// --- Blanks, tokens and line ends.

struct InputCase {
  const char* name;
  std::string input;
  std::vector<Outcome> statements;  // in order; afterwards the input has ended
};

void PrintTo(const InputCase& c, std::ostream* out) { *out << c.name; }

class InputLines : public ConsoleTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputLines, ReadStatementByStatement) {
  io_.QueueInput(GetParam().input);
  std::vector<Outcome> expected = GetParam().statements;
  expected.push_back({0, 0});  // the end of input reads as 0, without error
  EXPECT_EQ(InputStatements(expected.size()), expected);
}

constexpr std::int32_t kInvalid = 106;

INSTANTIATE_TEST_SUITE_P(
    Cases, InputLines,
    ::testing::Values(
        // The token is cut after 32 bytes; the final 3 goes with the line.
        InputCase{"ThirtyZerosThen123", std::string(30, '0') + "123\r\n", {{12, 0}}},
        InputCase{"SecondNumberOnTheLineIsDiscarded", "12 34\r\n5\r\n", {{12, 0}, {5, 0}}},
        InputCase{"LoneCrEndsALine", "7\rX\r\n", {{7, 0}, {0, kInvalid}}},
        // A lone LF is no line end: the first SkipLine takes everything.
        InputCase{"LoneLfIsNoLineEnd", "3\n5\n", {{3, 0}}},
        InputCase{"CtrlZEndsTheInputMidLine",
                  "12\x1A"
                  "34\r\n",
                  {{12, 0}}},
        InputCase{"CtrlZAloneIsTheEnd",
                  "\x1A"
                  "5\r\n",
                  {}},
        InputCase{"LastLineWithoutLineEnd", "5", {{5, 0}}}, InputCase{"EmptyInput", "", {}},
        InputCase{"EmptyLinesAreSkipped", "\r\n\r\n  5\r\n", {{5, 0}}},
        InputCase{"TabBeforeASign", "\t-17\r\n", {{-17, 0}}},
        InputCase{"ControlBytesAreBlanks", std::string("\0\x01\x1B\x1F 8\r\n", 8), {{8, 0}}},
        InputCase{"DelIsATokenByte", "\x7F\r\n9\r\n", {{0, kInvalid}, {9, 0}}},
        // Shift_JIS full-width digits and space are token bytes.
        InputCase{"FullWidthDigits", "\x82\x50\x82\x51\r\n", {{0, kInvalid}}},
        InputCase{"FullWidthSpace",
                  "\x81\x40"
                  "5\r\n",
                  {{0, kInvalid}}},
        // An invalid answer still takes its whole line.
        InputCase{"InvalidLineIsConsumed", "  12abc\r\n7\r\n", {{0, kInvalid}, {7, 0}}},
        InputCase{"CrCrLf", "4\r\r\n6\r\n", {{4, 0}, {6, 0}}},
        InputCase{"LongTokenBeforeCtrlZ", std::string(32, '1') + "\x1A", {{0, kInvalid}}},
        InputCase{"Hexadecimal", "$1F\r\n0x10\r\n", {{31, 0}, {16, 0}}}));

TEST_F(ConsoleTest, ATokenMayComeOverSeveralReads) {
  io_.QueueInput("1");
  io_.QueueInput("2");
  io_.QueueInput("3\r");
  io_.QueueInput("\n4\r\n");
  EXPECT_EQ(InputStatements(3), (std::vector<Outcome>{{123, 0}, {4, 0}, {0, 0}}));
}

TEST_F(ConsoleTest, ReadsUpTo128BytesAndKeepsTheRestForLaterStatements) {
  std::string input;
  for (int i = 1; i <= 40; ++i) input += std::to_string(i) + "\r\n";  // 151 bytes
  io_.QueueInput(input);
  for (int i = 1; i <= 40; ++i) ASSERT_EQ(InputStatement(), (Outcome{i, 0}));
  std::vector<std::size_t> capacities;
  for (const auto& call : io_.Calls()) {
    if (call.kind == Kind::kRead) capacities.push_back(call.capacity);
  }
  EXPECT_EQ(capacities, (std::vector<std::size_t>{128, 128}));
}

TEST_F(ConsoleTest, TheEndOfInputHoldsWithoutReadingAgain) {
  io_.QueueInput("5");
  io_.QueueInput("");       // the end
  io_.QueueInput("6\r\n");  // never read
  EXPECT_EQ(InputStatements(3), (std::vector<Outcome>{{5, 0}, {0, 0}, {0, 0}}));
  EXPECT_EQ(io_.CountOf(Kind::kRead), 2u);
}

TEST_F(ConsoleTest, NothingBehindCtrlZIsRead) {
  io_.QueueInput(
      "12\x1A"
      "34\r\n");
  io_.QueueInput("56\r\n");
  EXPECT_EQ(InputStatements(3), (std::vector<Outcome>{{12, 0}, {0, 0}, {0, 0}}));
  EXPECT_EQ(io_.CountOf(Kind::kRead), 1u);
}

TEST_F(ConsoleTest, ThirtyThirdTokenByteIsNotReadByReadInteger) {
  // The 32 bytes fill one read; finding the token's end must not wait for
  // another read.
  io_.QueueInput(std::string(32, '0'));
  EXPECT_EQ(ReadInteger(), 0);
  EXPECT_EQ(io_.CountOf(Kind::kRead), 1u);
}

TEST_F(ConsoleTest, CloseInputStopsReading) {
  io_.QueueInput("5\r\n");
  CloseInput();
  EXPECT_EQ(InputStatement(), (Outcome{0, 0}));
  EXPECT_EQ(io_.CountOf(Kind::kRead), 0u);
}

// --- Result codes of input.

TEST_F(ConsoleTest, InputThatCannotOpenRecords104AndReadsAsZero) {
  io_.FailInputOpens(-1);
  EXPECT_EQ(InputStatement(), (Outcome{0, 104}));
}

TEST_F(ConsoleTest, OpeningInputIsRetriedByEveryRequest) {
  io_.FailInputOpens(2);  // ReadInteger's and SkipLine's requests
  io_.QueueInput("5\r\n");
  EXPECT_EQ(InputStatements(2), (std::vector<Outcome>{{0, 104}, {5, 0}}));
  EXPECT_EQ(io_.CountOf(Kind::kOpenInput), 3u);
}

TEST_F(ConsoleTest, StandardInputOpensOnceOnFirstUse) {
  io_.QueueInput("1\r\n2\r\n");
  EXPECT_TRUE(io_.Calls().empty());
  InputStatements(3);
  EXPECT_EQ(io_.CountOf(Kind::kOpenInput), 1u);
}

TEST_F(ConsoleTest, FailedReadIsTheEndForThatRequestOnly) {
  io_.QueueReadFailure(EIO);
  io_.QueueInput("8\r\n9\r\n");
  // ReadInteger meets the failure; SkipLine reads again and takes the line
  // "8"; the statement fails with the system's code.
  EXPECT_EQ(InputStatements(3), (std::vector<Outcome>{{0, EIO}, {9, 0}, {0, 0}}));
}

TEST_F(ConsoleTest, FailedReadInSkipLineFailsTheStatement) {
  io_.QueueInput("5");
  io_.QueueReadFailure(EISDIR);
  EXPECT_EQ(InputStatement(), (Outcome{5, EISDIR}));
}

TEST_F(ConsoleTest, LaterCodeReplacesEarlierInTheSameStatement) {
  io_.QueueInput("abc");         // a token cut short by a failed read ...
  io_.QueueReadFailure(EIO);     // ... records EIO, then the token 106
  io_.QueueReadFailure(EACCES);  // SkipLine's read records EACCES last
  EXPECT_EQ(InputStatement().code, EACCES);
}

TEST_F(ConsoleTest, InvalidTokenAfterAFailedReadReportsTheToken) {
  io_.QueueInput("abc");
  io_.QueueReadFailure(EIO);
  io_.QueueInput("\r\n");
  EXPECT_EQ(InputStatement().code, 106);
}

TEST_F(ConsoleTest, CheckResultClearsThePendingCode) {
  io_.QueueInput("x\r\n");
  ReadInteger();
  SkipLine();
  EXPECT_EQ(PendingResult(), 106);
  EXPECT_THROW(CheckResult(), EInOutError);
  EXPECT_EQ(PendingResult(), 0);
  EXPECT_NO_THROW(CheckResult());
}

TEST_F(ConsoleTest, RaisedErrorCarriesItsMessage) {
  io_.QueueInput("x\r\n");
  ReadInteger();
  try {
    CheckResult();
    FAIL() << "no error raised";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.ResultCode(), 106);
    // 入力値が数値ではありません
    EXPECT_EQ(error.Message(),
              FromHex("93 FC 97 CD 92 6C 82 AA 90 94 92 6C 82 C5 82 CD 82 A0 82 E8 "
                      "82 DC 82 B9 82 F1"));
  }
}

// The statement whose check failed, in a function of its own so that the
// error address can be placed.
[[gnu::noinline]] int FailingCheck() {
  CheckResult();
  return 1;
}

TEST_F(ConsoleTest, ErrorAddressIsJustBehindTheCall) {
  io_.QueueInput("x\r\n");
  ReadInteger();
  const auto* start = reinterpret_cast<const unsigned char*>(&FailingCheck);
  try {
    FailingCheck();
    FAIL() << "no error raised";
  } catch (const EInOutError& error) {
    const auto* address = static_cast<const unsigned char*>(error.ErrorAddress());
    EXPECT_GT(address, start);
    EXPECT_LT(address, start + 64);
  }
}

// --- Output buffering.

TEST_F(ConsoleTest, FileOutputGoesOutInWholeBlocksAndTheRestAtClose) {
  io_.SetOutputKind(OutputKind::kFileOrPipe);
  EXPECT_EQ(OutputStatement(std::string(100, 'a')), 0);
  EXPECT_EQ(OutputStatement(std::string(200, 'b')), 0);
  EXPECT_EQ(io_.Writes(), (std::vector<std::string>{std::string(100, 'a') + std::string(28, 'b'),
                                                    std::string(128, 'b')}));
  CloseConsole();
  EXPECT_EQ(io_.Writes().back(), std::string(44, 'b'));
  EXPECT_EQ(io_.Writes().size(), 3u);
}

TEST_F(ConsoleTest, ShortRunOnAFileIsOneWriteAtTheEnd) {
  io_.SetOutputKind(OutputKind::kFileOrPipe);
  io_.QueueInput("3\r\n");
  OutputStatement("title");
  WriteLineEnd();
  EndOutputStatement();
  CheckResult();
  OutputStatement("prompt ? ");
  InputStatement();
  EXPECT_EQ(io_.CountOf(Kind::kWrite), 0u);
  CloseConsole();
  EXPECT_EQ(io_.Writes(), (std::vector<std::string>{"title\r\nprompt ? "}));
}

TEST_F(ConsoleTest, CharacterDeviceIsWrittenOutAtEveryStatementEnd) {
  io_.SetOutputKind(OutputKind::kCharacterDevice);
  WriteText("one");
  WriteInteger(2);
  EXPECT_EQ(io_.CountOf(Kind::kWrite), 0u);  // not before the statement ends
  EndOutputStatement();
  CheckResult();
  OutputStatement(std::string(130, 'c'));
  OutputStatement(std::string(128, 'd'));  // a full block: nothing left at the end
  CloseConsole();                          // nothing left
  EXPECT_EQ(io_.Writes(),
            (std::vector<std::string>{"one2", std::string(128, 'c'), "cc", std::string(128, 'd')}));
}

TEST_F(ConsoleTest, OutputOpensOnceOnFirstWriteAndAsksItsKindOnce) {
  EXPECT_TRUE(io_.Calls().empty());
  EndOutputStatement();  // no write yet: nothing opened
  EXPECT_EQ(FinishStatement(), 103);
  OutputStatement("a");
  OutputStatement("b");
  EXPECT_EQ(io_.CountOf(Kind::kOpenOutput), 1u);
}

TEST_F(ConsoleTest, ReadingNeverWritesOutPendingOutput) {
  io_.SetOutputKind(OutputKind::kFileOrPipe);
  io_.QueueInput("3\r\n");
  OutputStatement("prompt ? ");
  InputStatement();
  EXPECT_EQ(io_.CountOf(Kind::kWrite), 0u);
}

TEST_F(ConsoleTest, CloseWithoutOutputWritesNothingAndOpensNothing) {
  CloseConsole();
  EXPECT_TRUE(io_.Calls().empty());
}

// --- Result codes of output.

TEST_F(ConsoleTest, OutputThatCannotOpenRecords105ThenTheStatement103) {
  io_.FailOutputOpens(-1);
  WriteText("a");
  EXPECT_EQ(PendingResult(), 105);
  WriteText("b");
  EXPECT_EQ(io_.CountOf(Kind::kOpenOutput), 2u);  // every write tries again
  EndOutputStatement();
  EXPECT_EQ(FinishStatement(), 103);
  CloseConsole();
  EXPECT_EQ(io_.CountOf(Kind::kWrite), 0u);
}

TEST_F(ConsoleTest, OutputOpeningIsRetriedByTheNextStatement) {
  io_.SetOutputKind(OutputKind::kCharacterDevice);
  io_.FailOutputOpens(1);
  EXPECT_EQ(OutputStatement("lost"), 103);
  EXPECT_EQ(OutputStatement("kept"), 0);
  EXPECT_EQ(io_.Written(), "kept");
}

TEST_F(ConsoleTest, FailedBlockWriteDropsTheBlockAndTheRestOfTheText) {
  io_.SetOutputKind(OutputKind::kFileOrPipe);
  io_.FailWrite(0, ENOSPC);
  WriteText(std::string(100, 'a'));
  WriteText(std::string(100, 'b'));  // fills the block at its 28th byte
  WriteText("next");                 // a later text of the statement goes on
  EndOutputStatement();
  EXPECT_EQ(FinishStatement(), ENOSPC);
  CloseConsole();
  EXPECT_EQ(io_.Written(), "next");
}

TEST_F(ConsoleTest, FailedStatementEndWriteRecordsTheCodeAndDropsTheBytes) {
  io_.SetOutputKind(OutputKind::kCharacterDevice);
  io_.FailWrite(0, EPIPE);
  EXPECT_EQ(OutputStatement("gone"), EPIPE);
  EXPECT_EQ(OutputStatement("here"), 0);
  EXPECT_EQ(io_.Written(), "here");
}

TEST_F(ConsoleTest, LaterOutputFailureReplacesEarlier) {
  io_.SetOutputKind(OutputKind::kCharacterDevice);
  io_.FailWrite(0, ENOSPC);
  io_.FailWrite(1, EIO);
  WriteText(std::string(128, 'a'));
  WriteText("b");
  EndOutputStatement();
  EXPECT_EQ(FinishStatement(), EIO);
}

// --- What a terminating signal writes out: the bytes of finished
// statements, never those of the statement under way, and each byte once.

TEST_F(ConsoleTest, SignalWritesOutFinishedStatementsOnly) {
  io_.SetOutputKind(OutputKind::kFileOrPipe);
  OutputStatement("one\r\n");
  OutputStatement("two ? ");
  WriteText("half");  // the statement under way
  EXPECT_EQ(WriteOutFinishedFromSignal(), 0);
  EXPECT_EQ(io_.Writes(), (std::vector<std::string>{"one\r\ntwo ? "}));
  EXPECT_EQ(WriteOutFinishedFromSignal(), 0);  // nothing twice
  EXPECT_EQ(io_.Writes().size(), 1u);
}

TEST_F(ConsoleTest, SignalAddsNothingOnceABlockOfTheUnfinishedStatementWentOut) {
  io_.SetOutputKind(OutputKind::kFileOrPipe);
  OutputStatement(std::string(100, 'a'));
  OutputStatement(std::string(40, 'b'));  // its first 28 bytes went out with the block
  WriteText(std::string(200, 'c'));       // a block of it went out too; the rest is unfinished
  EXPECT_EQ(WriteOutFinishedFromSignal(), 0);
  EXPECT_EQ(io_.Writes(), (std::vector<std::string>{std::string(100, 'a') + std::string(28, 'b'),
                                                    std::string(12, 'b') + std::string(116, 'c')}));
}

TEST_F(ConsoleTest, SignalOnACharacterDeviceFindsNothingLeft) {
  io_.SetOutputKind(OutputKind::kCharacterDevice);
  OutputStatement("shown");
  WriteText("half");
  EXPECT_EQ(WriteOutFinishedFromSignal(), 0);
  EXPECT_EQ(io_.Writes(), (std::vector<std::string>{"shown"}));
}

TEST_F(ConsoleTest, FailureWhileClosingIsReturnedNotRecorded) {
  io_.FailWrite(0, ENOSPC);
  WriteText("rest");
  EndOutputStatement();
  CheckResult();
  EXPECT_EQ(CloseConsole(), ENOSPC);
  EXPECT_EQ(PendingResult(), 0);
  EXPECT_EQ(io_.CountOf(Kind::kWrite), 1u);
}

// --- The writes.

struct IntegerCase {
  std::int32_t value;
  int width;
  std::string text;
};

void PrintTo(const IntegerCase& c, std::ostream* out) { *out << c.value << " width " << c.width; }

class WriteIntegerCases : public ConsoleTest, public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(WriteIntegerCases, WritesTheDecimalText) {
  WriteInteger(GetParam().value, GetParam().width);
  CloseConsole();
  EXPECT_EQ(io_.Written(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteIntegerCases,
                         ::testing::Values(IntegerCase{0, 0, "0"}, IntegerCase{-45, 0, "-45"},
                                           IntegerCase{-2147483647 - 1, 0, "-2147483648"},
                                           IntegerCase{2147483647, 0, "2147483647"},
                                           IntegerCase{100, 0, "100"}, IntegerCase{7, 3, "  7"},
                                           IntegerCase{-45, 5, "  -45"}, IntegerCase{123, 3, "123"},
                                           IntegerCase{123, 2, "123"}, IntegerCase{5, -3, "5"},
                                           IntegerCase{1, 40, std::string(39, ' ') + "1"}));

TEST(ConsoleWrites, WriteRealAppendsTheNumberText) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {385.0, "385"},
      {18446744073709551616.0, "18446744073709551600"},  // 2^64: zeros after 18 digits
      {0x1p120, " 1.3E+0036"},                           // the exponent form, blank first
  };
  for (const auto& c : cases) {
    FakeStandardIo io;
    const testing::BoundConsole bound(io);
    WriteText("=");
    WriteReal(c.value);
    CloseConsole();
    EXPECT_EQ(io.Written(), std::string("=") + c.text) << c.value;
  }
}

TEST_F(ConsoleTest, WriteLineEndIsCrLfAndEmptyTextIsNothing) {
  WriteText("");
  EXPECT_TRUE(io_.Calls().empty());
  WriteLineEnd();
  CloseConsole();
  EXPECT_EQ(io_.Written(), "\r\n");
}

// Unbound, the console reaches no standard handle, the process's real ones
// included: reads and writes fail as with none.
TEST(UnboundConsole, HasNoStandardHandles) {
  FakeStandardIo io;
  { const testing::BoundConsole bound(io); }
  EXPECT_EQ(InputStatement(), (Outcome{0, 104}));
  EXPECT_EQ(OutputStatement("text"), 103);
  EXPECT_TRUE(io.Calls().empty());
}

TEST_F(ConsoleTest, BindConsoleStartsAfresh) {
  io_.QueueInput("x");
  EXPECT_EQ(ReadInteger(), 0);  // 106 pending, and the input has ended
  WriteText("waiting");         // output in the buffer
  FakeStandardIo fresh;
  fresh.QueueInput("7\r\n");
  const testing::BoundConsole bound(fresh);
  EXPECT_EQ(PendingResult(), 0);
  EXPECT_EQ(InputStatement(), (Outcome{7, 0}));
  CloseConsole();  // the earlier buffer goes nowhere
  EXPECT_EQ(fresh.CountOf(Kind::kWrite), 0u);
  EXPECT_EQ(io_.CountOf(Kind::kWrite), 0u);
}

}  // namespace
}  // namespace powersum
