// Whole runs of the program on streams that behave unlike a plain file or
// pipe: a file-size limit below the output, standard input handed over in
// non-blocking mode, and a terminal that hangs up while the program waits;
// and in hostile surroundings: a signal that ends the run, a floating-point
// state left by a preloaded library, a 16 KiB stack. Every run is bounded
// by a timeout, so a hang fails the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/whole_write.h"
#include "tests/support/child_process.h"
#include "tests/support/cp932.h"
#include "tests/support/dialogue_bytes.h"
#include "tests/support/ending_build.h"
#include "tests/support/hex.h"
#include "tests/support/process_state.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"

namespace powersum {
namespace {

using namespace std::chrono_literals;
using testing::Drain;
using testing::Ended;
using testing::EndsAStatement;
using testing::EndsAStatementIn;
using testing::EndsWith;
using testing::FromHex;
using testing::Inherit;
using testing::MakeOutputPipe;
using testing::OutputPipe;
using testing::ProcessState;
using testing::PseudoTerminal;
using testing::ReadScreen;
using testing::ShortSums;
using testing::StalledPipe;
using testing::StartCommand;
using testing::WaitFor;
using testing::Waiting;
using testing::WaitUntil;
using testing::WaitUntilAsleep;

const std::string kAfterClassName = FromHex("82 AA 83 82 83 57 83 85 81 5B 83 8B 20");
const std::string kAccessDenied = FromHex(
    "83 74 83 40 83 43 83 8B 82 D6 82 CC 83 41 83 4E 83 5A 83 58 82 AA 8B 91 94 DB 82 B3 82 EA 82 "
    "DC 82 B5 82 BD");

std::string IoFallback(int code) {
  return FromHex("49 2F 4F 20 83 47 83 89 81 5B 20 28") + std::to_string(code) + ").\r\n";
}

// The signals that end the run, each writing out what is finished first.
constexpr std::array<int, 7> kEndingSignals = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT,
                                               SIGALRM, SIGUSR1, SIGUSR2};

pid_t Start(int input, int output, int error) {
  return StartCommand({testing::PowersumPath()}, input, output, error);
}

using testing::Cp932ToUtf8;
using testing::HasCp932Converter;

class StreamConditions : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    std::replace(name.begin(), name.end(), '/', '_');  // a parameterised test's name
    base_ = ::testing::TempDir() + "stream_conditions_" + name + "_" + std::to_string(getpid());
  }
  void TearDown() override {
    for (const char* suffix : {".in", ".out", ".err", ".start"}) unlink((base_ + suffix).c_str());
  }
  std::string Path(const char* suffix) const { return base_ + suffix; }
  int Create(const char* suffix) const {
    return open(Path(suffix).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }

  // A run that ended normally, its output file holding `out` and its error
  // file nothing.
  void ExpectNormalEnd(const Ended& run, const std::string& out) const {
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(testing::ReadFileBytes(Path(".out")), out);
    EXPECT_EQ(testing::ReadFileBytes(Path(".err")), "");
  }

  // The program started with `input` from a file on standard input, its
  // output and error going into files, optionally with a file-size limit,
  // more environment variables, a stack limit and an environment of its
  // own (StartCommand).
  pid_t StartOnFiles(const std::string& input, rlim_t file_size_limit = RLIM_INFINITY,
                     const std::vector<std::string>& environment = {},
                     rlim_t stack_limit = RLIM_INFINITY, Inherit inherit = Inherit::kEnvironment) {
    const int in = Create(".in");
    EXPECT_EQ(write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    lseek(in, 0, SEEK_SET);
    return StartReadingFrom(in, file_size_limit, environment, stack_limit, inherit);
  }

  // The program started reading descriptor `in`, its output and error going
  // into files; `in` is closed here, the program keeps its own copy.
  pid_t StartReadingFrom(int in, rlim_t file_size_limit = RLIM_INFINITY,
                         const std::vector<std::string>& environment = {},
                         rlim_t stack_limit = RLIM_INFINITY,
                         Inherit inherit = Inherit::kEnvironment) {
    const int out = Create(".out");
    const int err = Create(".err");
    const pid_t pid = StartCommand({testing::PowersumPath()}, in, out, err, file_size_limit,
                                   environment, stack_limit, inherit);
    close(in);
    close(out);
    close(err);
    return pid;
  }

  Ended RunWithFileSizeLimit(const std::string& input, rlim_t limit) {
    return WaitFor(StartOnFiles(input, limit), 30s);
  }

  std::string base_;
};

// Past the file-size limit a write fails with EFBIG (27) instead of the
// process being killed: mid-run that is a failed statement, whose report
// cannot reach the full file and goes to standard error.
TEST_F(StreamConditions, FileSizeLimitMidRunEndsWithTheReportOnStandardError) {
  std::string input;
  for (int i = 0; i < 6; ++i) input += "2\r\n10\r\n";
  input += "0\r\n";
  const std::string clean = testing::RunPowersum(input).out;
  ASSERT_GT(clean.size(), 3 * 128u);

  const Ended run = RunWithFileSizeLimit(input, 200);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(testing::ReadFileBytes(Path(".out")), clean.substr(0, 200));
  const std::string err = testing::ReadFileBytes(Path(".err"));
  EXPECT_EQ(err.rfind("EInOutError" + kAfterClassName, 0), 0u) << err;
  EXPECT_TRUE(EndsWith(err, IoFallback(27))) << err;
}

// Only the final write-out crosses the limit (a full disk at the last
// block): the results that did not fit are lost, so the run fails with the
// failed write's report on standard error, and every byte up to the limit
// is in the file.
TEST_F(StreamConditions, FileSizeLimitAtTheFinalWriteOutIsReported) {
  const std::string input = "2\r\n10\r\n0\r\n";
  const std::string clean = testing::RunPowersum(input).out;
  ASSERT_GT(clean.size(), 128u + 10);
  const rlim_t limit = clean.size() - 10;

  const Ended run = RunWithFileSizeLimit(input, limit);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(testing::ReadFileBytes(Path(".out")), clean.substr(0, limit));
  const std::string err = testing::ReadFileBytes(Path(".err"));
  EXPECT_EQ(err.rfind("EInOutError" + kAfterClassName, 0), 0u) << err;
  EXPECT_TRUE(EndsWith(err, IoFallback(27))) << err;
}

// Standard input handed over in non-blocking mode, empty for now: the
// program waits for its lines instead of failing with EAGAIN.
TEST_F(StreamConditions, EmptyNonBlockingInputIsWaitedFor) {
  const std::string input = "2\r\n10\r\n0\r\n";
  const std::string clean = testing::RunPowersum(input).out;

  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(pipe_ends[0], F_SETFL, fcntl(pipe_ends[0], F_GETFL) | O_NONBLOCK), 0);
  const pid_t pid = StartReadingFrom(pipe_ends[0]);
  // Waiting for the empty pipe, past its first read's EAGAIN.
  EXPECT_TRUE(WaitUntilAsleep(pid));
  EXPECT_EQ(write(pipe_ends[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(pipe_ends[1]);

  const Ended run = WaitFor(pid, 30s);
  ExpectNormalEnd(run, clean);
}

// The terminal's master side closes while the program waits for an answer:
// the read fails with EIO, which is reported as a read fault (30), never as
// "access denied" (5, EIO's own number). The report cannot reach the
// hung-up terminal, so it goes to standard error.
TEST_F(StreamConditions, TerminalHangUpIsReportedAsAReadFault) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.Opened());
  const int err = Create(".err");
  const pid_t pid = Start(terminal.slave(), terminal.slave(), err);
  terminal.CloseSlave();
  close(err);

  // The exponent prompt ends in "? ", in whatever character set the
  // terminal is shown.
  const std::string screen =
      ReadScreen(terminal.master(), [](const std::string& text) { return EndsWith(text, "? "); });
  ASSERT_TRUE(EndsWith(screen, "? ")) << screen;
  EXPECT_TRUE(WaitUntilAsleep(pid));  // waiting in its read
  terminal.CloseMaster();

  const Ended run = WaitFor(pid, 30s);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 1);
  const std::string report = testing::ReadFileBytes(Path(".err"));
  EXPECT_EQ(report.rfind("EInOutError" + kAfterClassName, 0), 0u) << report;
  EXPECT_TRUE(EndsWith(report, IoFallback(30))) << report;
  EXPECT_EQ(report.find(kAccessDenied), std::string::npos);
}

// A processor fault on a UTF-8 terminal: the handler cannot convert, so it
// writes the texts converted at start-up, and the report stays readable.
TEST_F(StreamConditions, FaultReportOnAUtf8TerminalIsReadable) {
  if (!HasCp932Converter()) GTEST_SKIP() << "this C library has no CP932 converter";
#if defined(__aarch64__)
  GTEST_SKIP() << "64-bit ARM has no trap for an integer division by zero";
#endif
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.Opened());
  const int err = Create(".err");
  const pid_t pid = StartCommand({POWERSUM_FAULT_PROGRAM, "divide"}, terminal.slave(),
                                 terminal.slave(), err, RLIM_INFINITY, {"LC_ALL=C.UTF-8"});
  terminal.CloseSlave();
  close(err);
  std::string screen = ReadScreen(terminal.master(), [](const std::string&) { return false; });
  terminal.CloseMaster();
  // The terminal's own CR before every LF is no concern here.
  std::erase(screen, '\r');

  const Ended run = WaitFor(pid, 30s);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 1);
  const std::string module = std::string(POWERSUM_FAULT_PROGRAM)
                                 .substr(std::string(POWERSUM_FAULT_PROGRAM).rfind('/') + 1);
  EXPECT_EQ(screen.rfind("before\n", 0), 0u) << screen;
  EXPECT_NE(screen.find("EDivByZeroがモジュール " + module + " の "), std::string::npos) << screen;
  EXPECT_NE(screen.find(" で発生しました。"), std::string::npos) << screen;
  EXPECT_TRUE(EndsWith(screen, "\nゼロによる除算.\n")) << screen;
  EXPECT_EQ(testing::ReadFileBytes(Path(".err")), "");
}

// --- Hostile surroundings: a signal that ends the run, an inherited
// floating-point state, a tiny stack.

// Whether the program runs many times slower than its release build: under
// an emulator, or built with AddressSanitizer.
bool SlowProgram() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return testing::UnderEmulator();
#endif
}

class EndingSignal : public StreamConditions, public ::testing::WithParamInterface<int> {};

// The program waits for the next exponent, its output still in the buffer
// (the first result line crossed the first 128-byte block, whose write cut
// it in two): the signal writes out every finished statement, and the run
// ends by that signal.
TEST_P(EndingSignal, WhileWaitingForInputWritesOutEveryFinishedStatement) {
  SKIP_WITHOUT_ENDING_THREAD();
  const int signal_number = GetParam();
  const std::string answers = "1\r\n2147483647\r\n2\r\n10\r\n";
  // At the end of the input the run ends where the signal finds it: after
  // the next exponent prompt.
  const std::string finished = testing::RunPowersum(answers).out;
  ASSERT_GT(finished.size(), 128u);

  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  ASSERT_EQ(write(pipe_ends[1], answers.data(), answers.size()),
            static_cast<ssize_t>(answers.size()));
  const pid_t pid = StartReadingFrom(pipe_ends[0]);
  // Asleep in its read, the input used up.
  EXPECT_TRUE(WaitUntilAsleep(pid));
  kill(pid, signal_number);
  const Ended run = WaitFor(pid, 30s);
  close(pipe_ends[1]);

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, signal_number);
  EXPECT_EQ(testing::ReadFileBytes(Path(".out")), finished);
  EXPECT_EQ(testing::ReadFileBytes(Path(".err")), "");
}

// The signal comes while a sum is under way: the file holds whole
// statements only, up to the last one finished, never the first 128 bytes
// alone (which end inside the first result line).
TEST_P(EndingSignal, DuringASumWritesOutWholeStatementsOnly) {
  SKIP_WITHOUT_ENDING_THREAD();
  const int signal_number = GetParam();
  // Sums of about half a second each; where the program is slower (some
  // 100 times under an emulator, 10 under AddressSanitizer), a tenth as
  // long or less.
  const std::string first = "1\r\n2147483647\r\n";
  const std::string long_pair = SlowProgram() ? "13\r\n20000000\r\n" : "13\r\n2147483647\r\n";
  constexpr int kLongPairs = 4;
  // Every long pair adds the same bytes: its prompt, its line, the next
  // exponent prompt.
  const std::string head = testing::RunPowersum(first).out;
  const std::string cycle = testing::RunPowersum(first + long_pair).out.substr(head.size());
  std::string input = first;
  std::string clean = head;
  for (int i = 0; i < kLongPairs; ++i) {
    input += long_pair;
    clean += cycle;
  }
  input += "0\r\n";

  const pid_t pid = StartOnFiles(input);
  // Some way into the long sums.
  EXPECT_TRUE(WaitUntil(pid, [](const ProcessState& process) { return process.ticks >= 30; }));
  kill(pid, signal_number);
  const Ended run = WaitFor(pid, 30s);

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, signal_number);
  const std::string written = testing::ReadFileBytes(Path(".out"));
  EXPECT_GT(written.size(), 128u);
  EXPECT_LT(written.size(), clean.size());
  EXPECT_EQ(written, clean.substr(0, written.size()));
  EXPECT_TRUE(EndsAStatement(written)) << written.size();
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "Term" : "Interrupt");
                         });

// --- A signal never cuts a statement: one that comes while a statement is
// under way, part of it perhaps written already with a full block, lets
// the statement finish, and the run ends behind it.

// Whether the `offset`th byte of the Shift_JIS `text` is the second byte of
// a double-byte character.
bool SplitsACharacter(const std::string& text, std::size_t offset) {
  std::size_t at = 0;
  while (at < offset) {
    const auto byte = static_cast<unsigned char>(text[at]);
    at += (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC) ? 2 : 1;
  }
  return at != offset;
}

struct Moments {
  bool pipe;  // a slowly read pipe, else a file
  bool utf8;  // --encoding=utf-8
};

class SignalAtRandomMoments : public StreamConditions,
                              public ::testing::WithParamInterface<Moments> {};

// A run of short sums, ended by one of the signals at random moments: when
// a random count of bytes has reached the file, or has been read from a
// pipe that is read slowly, so that the program often waits in a write.
// Every output is a beginning of the whole run's output, ends where a
// statement ends, and holds at least what was seen before the signal.
TEST_P(SignalAtRandomMoments, OutputEndsAtAStatementAndHoldsEveryFinishedOne) {
  SKIP_WITHOUT_ENDING_THREAD();
  const Moments moments = GetParam();
  if (moments.utf8 && !HasCp932Converter()) {
    GTEST_SKIP() << "this C library has no CP932 converter";
  }
  // A quarter of the hundred moments for each kind of output; fewer where
  // the program runs a hundred times slower.
  const int kMoments = testing::UnderEmulator() ? 5 : 25;
  // The slow reader keeps the program back; a file does not, and so gets
  // a longer run.
  const std::string answers = ShortSums(SlowProgram() ? 300 : moments.pipe ? 2000 : 5000);
  std::vector<std::string> command = {testing::PowersumPath()};
  if (moments.utf8) command.push_back("--encoding=utf-8");
  testing::RunOptions options;
  options.arguments.assign(command.begin() + 1, command.end());
  const std::string whole = testing::RunPowersum(answers, options).out;
  ASSERT_GT(whole.size(), 4u * 4096);

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int moment = 0; moment < kMoments && !HasFailure(); ++moment) {
    const int signal_number = kEndingSignals[random() % kEndingSignals.size()];
    const std::size_t seen_at_signal = random() % (whole.size() / 2);
    SCOPED_TRACE("signal " + std::to_string(signal_number) + " after " +
                 std::to_string(seen_at_signal) + " bytes");

    // The answers in a pipe that stays open: a signal that comes late finds
    // the program waiting for more, never at its normal end.
    int answer_pipe[2];
    ASSERT_EQ(pipe2(answer_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(write(answer_pipe[1], answers.data(), answers.size()),
              static_cast<ssize_t>(answers.size()));
    const int in = answer_pipe[0];
    const int err = Create(".err");
    std::string written;
    std::size_t seen = 0;
    pid_t pid = -1;
    if (moments.pipe) {
      const OutputPipe out = MakeOutputPipe(4096);
      ASSERT_GE(out.read_end, 0);
      pid = StartCommand(command, in, out.write_end, err);
      close(out.write_end);
      bool sent = false;
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (std::chrono::steady_clock::now() < deadline) {
        char chunk[256];
        const ssize_t count = read(out.read_end, chunk, sizeof chunk);
        if (count <= 0) break;
        written.append(chunk, static_cast<std::size_t>(count));
        if (!sent && written.size() >= seen_at_signal) {
          seen = written.size();
          kill(pid, signal_number);
          sent = true;
        }
        std::this_thread::sleep_for(200us);  // a slow reader
      }
      close(out.read_end);
    } else {
      const int out = Create(".out");
      pid = StartCommand(command, in, out, err);
      struct stat file {};
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (fstat(out, &file) == 0 && static_cast<std::size_t>(file.st_size) < seen_at_signal &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100us);
      }
      seen = static_cast<std::size_t>(file.st_size);
      kill(pid, signal_number);
      close(out);
    }
    close(in);
    close(err);
    const Ended run = WaitFor(pid, 30s);
    close(answer_pipe[1]);
    if (!moments.pipe) written = testing::ReadFileBytes(Path(".out"));

    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.signal, signal_number);
    EXPECT_GE(written.size(), seen);
    // Compared, not printed: the outputs run to hundreds of KiB.
    EXPECT_TRUE(whole.compare(0, written.size(), written) == 0) << written.size() << " bytes";
    EXPECT_TRUE(EndsAStatementIn(written, moments.utf8)) << written.size() << " bytes";
    EXPECT_EQ(testing::WithoutEmulatorNotice(testing::ReadFileBytes(Path(".err"))), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, SignalAtRandomMoments,
                         ::testing::Values(Moments{false, false}, Moments{true, false},
                                           Moments{false, true}, Moments{true, true}),
                         [](const ::testing::TestParamInfo<Moments>& info) {
                           return std::string(info.param.pipe ? "SlowPipe" : "File") +
                                  (info.param.utf8 ? "Utf8" : "ShiftJis");
                         });

// The reader of the pipe pauses, and the program waits to write a block
// that ends inside a statement; the signal comes, then the reader goes on:
// the statement is finished before the run ends by the signal, instead of
// the output ending in the middle of a line.
TEST_F(StreamConditions, SignalWhileAPausedReaderHoldsABlockFinishesTheStatement) {
  SKIP_WITHOUT_ENDING_THREAD();
  const std::string answers = ShortSums(60);
  const std::string whole = testing::RunPowersum(answers).out;
  const OutputPipe out = MakeOutputPipe(4096);
  ASSERT_GE(out.read_end, 0);
  const std::size_t blocked_block_end = static_cast<std::size_t>(out.room) + 128;
  ASSERT_GT(whole.size(), blocked_block_end);
  ASSERT_FALSE(EndsAStatement(whole.substr(0, blocked_block_end)));

  const int in = Create(".in");
  ASSERT_EQ(write(in, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  lseek(in, 0, SEEK_SET);
  const int err = Create(".err");
  const pid_t pid = StartCommand({testing::PowersumPath()}, in, out.write_end, err);
  close(in);
  close(err);
  close(out.write_end);
  // The pipe full, the program asleep in the write of the next block.
  EXPECT_TRUE(
      WaitUntil(pid, [&](const ProcessState&) { return Waiting(out.read_end) == out.room; }));
  EXPECT_TRUE(WaitUntilAsleep(pid));
  kill(pid, SIGTERM);
  const std::string written = Drain(out.read_end);
  close(out.read_end);
  const Ended run = WaitFor(pid, 30s);

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_GT(written.size(), blocked_block_end);
  EXPECT_EQ(written, whole.substr(0, written.size()));
  EXPECT_TRUE(EndsAStatement(written)) << written.size();
}

// Nobody reads the pipe, whose last page still has room: the signal that
// comes while the program waits for input writes out the finished rest at
// once. (Such a pipe reports no room to poll(2), so a wait for room before
// the write would lose the bytes.)
TEST_F(StreamConditions, SignalWritesTheRestIntoAPipeWithRoomInItsLastPage) {
  SKIP_WITHOUT_ENDING_THREAD();
  const std::string answers = ShortSums(60);
  const std::string finished = testing::RunPowersum(answers).out;
  const OutputPipe out = MakeOutputPipe(8192);
  ASSERT_GE(out.read_end, 0);
  const std::size_t blocks = finished.size() / 128 * 128;
  if (out.room != 8192) GTEST_SKIP() << "the system gave the pipe " << out.room << " bytes";
  // Both pages in use, the last with room for the rest.
  ASSERT_GT(blocks, 4096u);
  ASSERT_LT(blocks, finished.size());

  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(write(in[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  const int err = Create(".err");
  const pid_t pid = StartCommand({testing::PowersumPath()}, in[0], out.write_end, err);
  close(in[0]);
  close(err);
  close(out.write_end);
  // Every block in the pipe, the program asleep in its read.
  EXPECT_TRUE(WaitUntil(
      pid, [&](const ProcessState&) { return Waiting(out.read_end) == static_cast<int>(blocks); }));
  EXPECT_TRUE(WaitUntilAsleep(pid));
  kill(pid, SIGTERM);
  const Ended run = WaitFor(pid, 30s);
  close(in[1]);
  const std::string written = Drain(out.read_end);
  close(out.read_end);

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_EQ(written, finished);
}

// The longest a run may take to end when `stalled_writes` of its writes, one
// after another, meet a pipe that takes nothing: the program's grace for
// each, and 3 seconds besides. Everything else in such a run takes
// milliseconds, but on a loaded machine a woken process can wait its turn
// for a good while, and a slow program (under an emulator or
// AddressSanitizer) takes up to a second to start. A write held up for
// many times its grace still fails.
std::chrono::milliseconds StalledEndBound(int stalled_writes) {
  return std::chrono::milliseconds(stalled_writes * platform::kWriteStallMilliseconds) + 3s;
}

// A reader that has stopped reading never holds the end up for long: the
// write-out at a signal, and both the fault's report on standard output
// and its fallback on standard error, give up a write that takes nothing
// after the grace it gives a stalled write.
TEST_F(StreamConditions, StalledOutputDoesNotHoldTheEndUpAtASignal) {
  SKIP_WITHOUT_ENDING_THREAD();
  const OutputPipe out = StalledPipe();
  ASSERT_GE(out.read_end, 0);
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  const int err = Create(".err");
  // The opening waits in the buffer, shorter than a block, while the
  // program waits for an answer.
  const pid_t pid = StartCommand({testing::PowersumPath()}, in[0], out.write_end, err);
  close(in[0]);
  close(err);
  close(out.write_end);
  EXPECT_TRUE(WaitUntilAsleep(pid));
  kill(pid, SIGTERM);
  // The write-out of the opening.
  const Ended run = WaitFor(pid, StalledEndBound(1));
  close(in[1]);
  close(out.read_end);

  EXPECT_FALSE(run.timed_out) << "the run did not end within " << StalledEndBound(1).count()
                              << " ms";
  EXPECT_EQ(run.signal, SIGTERM);
}

TEST_F(StreamConditions, StalledOutputAndErrorDoNotHoldTheEndUpAtAFault) {
  const OutputPipe out = StalledPipe();
  const OutputPipe err = StalledPipe();
  ASSERT_GE(out.read_end, 0);
  ASSERT_GE(err.read_end, 0);
  const int in = Create(".in");
  const pid_t pid = StartCommand({POWERSUM_FAULT_PROGRAM, testing::kReportedFault}, in,
                                 out.write_end, err.write_end);
  close(in);
  close(out.write_end);
  close(err.write_end);
  // The report on standard output, then its fallback on standard error.
  const Ended run = WaitFor(pid, StalledEndBound(2));
  close(out.read_end);
  close(err.read_end);

  EXPECT_FALSE(run.timed_out) << "the run did not end within " << StalledEndBound(2).count()
                              << " ms";
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 1);
}

// The finished output that waits in the buffer begins with the second byte
// of a character whose first byte ended the block written before it. The
// UTF-8 write-out at a signal is the UTF-8 form of the Shift_JIS one, that
// character neither lost nor doubled.
TEST_F(StreamConditions, Utf8WriteOutAtASignalIsTheUtf8FormOfTheShiftJisOne) {
  SKIP_WITHOUT_ENDING_THREAD();
  if (!HasCp932Converter()) GTEST_SKIP() << "this C library has no CP932 converter";
  const std::string answers = "1\r\n1\r\n1\r\n10\r\n";
  const std::string finished = testing::RunPowersum(answers).out;
  const std::size_t blocks = finished.size() / 128 * 128;
  ASSERT_LT(blocks, finished.size());
  ASSERT_TRUE(SplitsACharacter(finished, blocks));

  std::string written[2];
  for (const bool utf8 : {false, true}) {
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(write(in[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    const int out = Create(".out");
    const int err = Create(".err");
    std::vector<std::string> command = {testing::PowersumPath()};
    if (utf8) command.push_back("--encoding=utf-8");
    const pid_t pid = StartCommand(command, in[0], out, err);
    close(in[0]);
    close(out);
    close(err);
    EXPECT_TRUE(WaitUntilAsleep(pid));
    kill(pid, SIGTERM);
    const Ended run = WaitFor(pid, 30s);
    close(in[1]);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.signal, SIGTERM);
    written[utf8] = testing::ReadFileBytes(Path(".out"));
  }
  EXPECT_EQ(written[false], finished);
  EXPECT_EQ(written[true], Cp932ToUtf8(finished));
}

// A library loaded before the program unmasks the inexact trap, rounds
// upward and flushes subnormals to zero: the program starts from its own
// floating-point state, so the run is the same as without it.
TEST_F(StreamConditions, InheritedFloatingPointStateChangesNothing) {
  if (testing::UnderEmulator()) GTEST_SKIP() << "the emulator itself would load the library";
  const std::string input = "2\r\n10\r\n13\r\n1000000\r\n3\r\n20000000\r\n0\r\n";
  const std::string clean = testing::RunPowersum(input).out;

  // AddressSanitizer wants its runtime first among the libraries; the
  // preloaded one uses nothing of it.
  const Ended run =
      WaitFor(StartOnFiles(input, RLIM_INFINITY,
                           {std::string("LD_PRELOAD=") + POWERSUM_HOSTILE_FLOATING_POINT,
                            "ASAN_OPTIONS=verify_asan_link_order=0"}),
              60s);
  ExpectNormalEnd(run, clean);
}

// With a 16 KiB stack every run that reaches the program gets through its
// start-up and ends normally: none is killed by a fault before the handlers
// stand. The dynamic loader runs first in those 16 KiB, beneath the
// arguments, the environment and a random gap that the kernel leaves at the
// stack's top (up to 8 KiB on x86-64), and can itself run out of stack before
// any of the program's code runs: a preloaded library marks, from its
// constructor (the last thing the loader runs before the program's code),
// that the loader got through, and a run killed without the mark is no
// fault of the program's, so it is counted apart. The runs get an
// environment of their own, the same wherever the test runs: each
// inherited byte would take a byte of the stack.
TEST_F(StreamConditions, SixteenKibStackRunsEndNormally) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's frames and runtime need far more than 16 KiB of stack";
#endif
  if (testing::UnderEmulator())
    GTEST_SKIP() << "the limit would bind the emulator, not the program";
  const std::string input = "0\r\n";
  const std::string marker = Path(".start");
  const std::vector<std::string> environment = {std::string("LD_PRELOAD=") + POWERSUM_START_MARKER,
                                                "POWERSUM_START_MARKER=" + marker};
  // With room enough the library marks the start: a run killed without the
  // mark later died before the program, not without the library.
  ExpectNormalEnd(
      WaitFor(StartOnFiles(input, RLIM_INFINITY, environment, RLIM_INFINITY, Inherit::kNothing),
              30s),
      testing::dialogue_bytes::kOpening);
  ASSERT_EQ(access(marker.c_str(), F_OK), 0) << "the marking library was not loaded";
  // Runs that reach the program; the starts are bounded, so that a loader
  // that never gets through ends the test instead of holding it up.
  constexpr int kRuns = 30;
  constexpr int kMostStarts = 10 * kRuns;
  int reached = 0;
  int loader_deaths = 0;
  for (int start = 0; start < kMostStarts && reached < kRuns && !HasFailure(); ++start) {
    unlink(marker.c_str());
    const Ended run =
        WaitFor(StartOnFiles(input, RLIM_INFINITY, environment, 16 << 10, Inherit::kNothing), 30s);
    const bool marked = access(marker.c_str(), F_OK) == 0;
    if (!marked && !run.timed_out && run.signal != 0) {
      ++loader_deaths;
      continue;
    }
    ++reached;
    EXPECT_TRUE(marked) << "start " << start;
    EXPECT_FALSE(run.timed_out) << "start " << start;
    EXPECT_EQ(run.signal, 0) << "start " << start;
    EXPECT_EQ(run.exit_status, 0) << "start " << start;
    EXPECT_EQ(testing::ReadFileBytes(Path(".out")), testing::dialogue_bytes::kOpening)
        << "start " << start;
  }
  RecordProperty("loader_deaths", loader_deaths);
  if (reached == 0) {
    GTEST_SKIP() << "the dynamic loader ran out of a 16 KiB stack in all " << loader_deaths
                 << " starts: no run reached the program";
  }
}

}  // namespace
}  // namespace powersum
