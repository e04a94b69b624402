// The Linux standard handles: what each kind of descriptor looks like to the
// console, the system's error numbers, and typed lines from a terminal.
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/errno_codes.h"
#include "platform/linux/fd_standard_io.h"
#include "platform/linux/screen_rows.h"
#include "platform/linux/terminal_lines.h"
#include "tests/support/pseudo_terminal.h"

namespace powersum::platform {
namespace {

using testing::PseudoTerminal;

std::string ReadString(StandardIo& io, std::size_t capacity, int* error = nullptr) {
  std::string bytes(capacity, '\0');
  const ReadResult result = io.Read(reinterpret_cast<std::uint8_t*>(bytes.data()), capacity);
  if (error) *error = result.error;
  bytes.resize(result.count);
  return bytes;
}

int WriteString(StandardIo& io, const std::string& bytes) {
  return io.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// A descriptor that is closed when the test ends.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

int ClosedFd() {
  const int fd = open("/dev/null", O_RDONLY);
  close(fd);
  return fd;
}

// --- What opening finds.

TEST(LinuxStandardIo, ClosedDescriptorsGiveNoHandle) {
  FdStandardIo io(ClosedFd(), ClosedFd());
  EXPECT_FALSE(io.OpenInput());
  EXPECT_EQ(io.OpenOutput(), OutputKind::kUnavailable);
}

TEST(LinuxStandardIo, DevNullIsACharacterDeviceAndReadsAsTheEnd) {
  Fd null(open("/dev/null", O_RDWR));
  FdStandardIo io(null.get(), null.get());
  EXPECT_EQ(io.OpenOutput(), OutputKind::kCharacterDevice);
  ASSERT_TRUE(io.OpenInput());
  int error = -1;
  EXPECT_EQ(ReadString(io, 128, &error), "");
  EXPECT_EQ(error, 0);
}

TEST(LinuxStandardIo, FilesAndPipesAreNoCharacterDevice) {
  Fd file(open(".", O_TMPFILE | O_RDWR, 0600));
  ASSERT_GE(file.get(), 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  Fd reader(ends[0]), writer(ends[1]);
  EXPECT_EQ(FdStandardIo(-1, file.get()).OpenOutput(), OutputKind::kFileOrPipe);
  EXPECT_EQ(FdStandardIo(-1, writer.get()).OpenOutput(), OutputKind::kFileOrPipe);
}

TEST(LinuxStandardIo, TerminalIsACharacterDevice) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.Opened());
  EXPECT_EQ(FdStandardIo(-1, terminal.slave()).OpenOutput(), OutputKind::kCharacterDevice);
}

// --- Reads and writes of files and pipes.

TEST(LinuxStandardIo, PipeBytesArriveUnchanged) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  Fd reader(ends[0]), writer(ends[1]);
  const std::string bytes("1\n2\r\n\x1A\0\xFF", 8);
  ASSERT_EQ(write(writer.get(), bytes.data(), bytes.size()), 8);
  writer.Close();
  FdStandardIo io(reader.get(), -1);
  ASSERT_TRUE(io.OpenInput());
  EXPECT_EQ(ReadString(io, 128), bytes);
  EXPECT_EQ(ReadString(io, 128), "");  // the writer has gone: the end
}

TEST(LinuxStandardIo, ReadTakesNoMoreThanTheCapacity) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  Fd reader(ends[0]), writer(ends[1]);
  ASSERT_EQ(write(writer.get(), "abcdef", 6), 6);
  FdStandardIo io(reader.get(), -1);
  ASSERT_TRUE(io.OpenInput());
  EXPECT_EQ(ReadString(io, 4), "abcd");
  EXPECT_EQ(ReadString(io, 4), "ef");
}

TEST(LinuxStandardIo, ReadingADirectoryGivesEisdir) {
  Fd directory(open(".", O_RDONLY | O_DIRECTORY));
  FdStandardIo io(directory.get(), -1);
  ASSERT_TRUE(io.OpenInput());
  int error = 0;
  EXPECT_EQ(ReadString(io, 128, &error), "");
  EXPECT_EQ(error, EISDIR);
}

TEST(LinuxStandardIo, WriteDeliversEveryByte) {
  Fd file(open(".", O_TMPFILE | O_RDWR, 0600));
  ASSERT_GE(file.get(), 0);
  FdStandardIo io(-1, file.get());
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  EXPECT_EQ(WriteString(io, bytes), 0);
  std::string back(bytes.size(), '\0');
  EXPECT_EQ(pread(file.get(), back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
  EXPECT_EQ(back, bytes);
}

TEST(LinuxStandardIo, WriteReportsTheSystemsErrorNumber) {
  Fd full(open("/dev/full", O_WRONLY));
  ASSERT_GE(full.get(), 0);
  FdStandardIo to_full(-1, full.get());
  EXPECT_EQ(WriteString(to_full, "x"), ENOSPC);
  FdStandardIo to_closed(-1, ClosedFd());
  EXPECT_EQ(WriteString(to_closed, "x"), EBADF);
}

// An error number that is a message row's code of another meaning is shown
// by the Windows code of its own meaning; every other number is kept.
TEST(LinuxStandardIo, ErrorNumbersBecomeResultCodes) {
  struct Row {
    int error;
    int when_reading;
    int when_writing;
  };
  const Row rows[] = {
      {EIO, 30, 29},  // 5 would read "access denied"
      {EINTR, 10004, 10004},
      {ESRCH, -3, -3},
      {ENETDOWN, 10050, 10050},
      {ENETUNREACH, 10051, 10051},
      {EISCONN, 10056, 10056},
      {ENOENT, 2, 2},  // "file not found" on both systems
      {ENOSPC, 28, 28},
      {EPIPE, 32, 32},
      {EBADF, 9, 9},
      {ECONNRESET, 104, 104},  // no message row: the fallback shows the number
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    EXPECT_EQ(ResultCodeOfLinuxError(row.error, /*reading=*/true), row.when_reading);
    EXPECT_EQ(ResultCodeOfLinuxError(row.error, /*reading=*/false), row.when_writing);
  }
}

TEST(LinuxStandardIo, WriteToAPipeWithoutReaderReportsEpipe) {
  // The process start-up arranges this for the program; here the test does.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  Fd reader(ends[0]), writer(ends[1]);
  reader.Close();
  FdStandardIo io(-1, writer.get());
  EXPECT_EQ(WriteString(io, "x"), EPIPE);
  sigaction(SIGPIPE, &previous, nullptr);
}

// The timer's handler: its first tick only interrupts, its second brings
// the data. One thread, so that it runs where a second one cannot start (a
// 32-bit x86 program under qemu-i386).
volatile sig_atomic_t interrupting_ticks = 0;
int interrupted_pipe = -1;

void Interrupted(int) {
  interrupting_ticks = interrupting_ticks + 1;
  if (interrupting_ticks == 2) (void)!write(interrupted_pipe, "42", 2);
}

TEST(LinuxStandardIo, InterruptedReadIsRetried) {
  // A handler installed without SA_RESTART lets the signal interrupt read().
  struct sigaction interrupt {
  }, previous{};
  interrupt.sa_handler = Interrupted;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  Fd reader(ends[0]), writer(ends[1]);
  interrupting_ticks = 0;
  interrupted_pipe = writer.get();
  sigaction(SIGALRM, &interrupt, &previous);
  itimerval ticks{};
  ticks.it_value.tv_usec = 50000;
  ticks.it_interval.tv_usec = 50000;
  setitimer(ITIMER_REAL, &ticks, nullptr);
  FdStandardIo io(reader.get(), -1);
  const bool opened = io.OpenInput();
  int error = -1;
  const std::string read = opened ? ReadString(io, 128, &error) : "";
  const itimerval stop{};
  setitimer(ITIMER_REAL, &stop, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  ASSERT_TRUE(opened);
  EXPECT_EQ(read, "42");
  EXPECT_EQ(error, 0);
  EXPECT_GE(interrupting_ticks, 2);
}

// --- Typed lines from a terminal.

class TerminalInput : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty_.Opened()); }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(pty_.master(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  PseudoTerminal pty_{PseudoTerminal::Modes::kLinesWithoutEcho};
  const int terminal_ = pty_.slave();
};

TEST_F(TerminalInput, TypedLineEndsInCrLf) {
  FdStandardIo io(terminal_, -1);
  ASSERT_TRUE(io.OpenInput());
  Type("12\n");
  EXPECT_EQ(ReadString(io, 128), "12\r\n");
}

TEST_F(TerminalInput, LinesTypedAheadComeInOrder) {
  FdStandardIo io(terminal_, -1);
  ASSERT_TRUE(io.OpenInput());
  Type("2\n10\n\n0\n");
  std::string delivered;
  for (int i = 0; i < 4; ++i) delivered += ReadString(io, 128);
  EXPECT_EQ(delivered, "2\r\n10\r\n\r\n0\r\n");
}

TEST_F(TerminalInput, CtrlDOnAnEmptyLineIsTheEnd) {
  FdStandardIo io(terminal_, -1);
  ASSERT_TRUE(io.OpenInput());
  Type("\x04");
  int error = -1;
  EXPECT_EQ(ReadString(io, 128, &error), "");
  EXPECT_EQ(error, 0);
}

TEST_F(TerminalInput, LineThatDoesNotFitLosesNothing) {
  FdStandardIo io(terminal_, -1);
  ASSERT_TRUE(io.OpenInput());
  Type("ab\n");
  EXPECT_EQ(ReadString(io, 3), "ab\r");
  Type("cd\n");  // the rest of the first line comes before the next
  EXPECT_EQ(ReadString(io, 3), "\n");
  EXPECT_EQ(ReadString(io, 128), "cd\r\n");
}

// --- What a terminal is shown.

// Sets LC_ALL for one test, as the user's locale.
class UserLocale {
 public:
  explicit UserLocale(const char* name) {
    if (const char* old = std::getenv("LC_ALL")) previous_ = old, had_ = true;
    setenv("LC_ALL", name, 1);
  }
  ~UserLocale() {
    if (had_) {
      setenv("LC_ALL", previous_.c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }

 private:
  std::string previous_;
  bool had_ = false;
};

class TerminalOutput : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty_.Opened()); }

  // What the terminal received for `bytes`.
  std::string Shown(const std::string& bytes) {
    FdStandardIo io(-1, terminal_);
    EXPECT_EQ(io.OpenOutput(), OutputKind::kCharacterDevice);
    EXPECT_EQ(WriteString(io, bytes), 0);
    return ReadMaster();
  }

  // Everything written to the terminal so far.
  std::string ReadMaster() {
    std::string shown;
    char part[256];
    while (true) {
      pollfd ready{pty_.master(), POLLIN, 0};
      if (poll(&ready, 1, 100) != 1) return shown;
      const ssize_t count = read(pty_.master(), part, sizeof part);
      if (count <= 0) return shown;
      shown.append(part, static_cast<std::size_t>(count));
    }
  }

  PseudoTerminal pty_{PseudoTerminal::Modes::kRaw};
  const int terminal_ = pty_.slave();
};

// "Σｋ^2" and a line end, in Shift_JIS and in UTF-8.
const std::string kShiftJisText = "\x83\xB0\x82\x8B^2\r\n";
const std::string kUtf8Text = "\xCE\xA3\xEF\xBD\x8B^2\r\n";

// Whether the C library can convert CP932 at all: the target libraries of a
// cross toolchain (run under an emulator) come without conversion modules.
bool HasCp932Converter() {
  const iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(converter);
  return true;
}

TEST_F(TerminalOutput, Utf8TerminalIsShownUtf8) {
  if (!HasCp932Converter()) GTEST_SKIP() << "this C library has no CP932 converter";
  UserLocale locale("C.UTF-8");
  EXPECT_EQ(Shown(kShiftJisText), kUtf8Text);
}

// A handler's write-out of the buffer converts nothing: it writes the form
// made as the bytes were buffered, which follows the lead byte that the
// last block's write held back, so that character is shown once and whole.
// Bytes never buffered have no form; they go out as ASCII and marks.
TEST_F(TerminalOutput, WriteOutFromAHandlerShowsWhatWriteWouldShow) {
  if (!HasCp932Converter()) GTEST_SKIP() << "this C library has no CP932 converter";
  UserLocale locale("C.UTF-8");
  const std::string block_end = "ab\x83";  // the lead byte of "Σ"
  const std::string rest = kShiftJisText.substr(1);
  struct Case {
    bool buffered;
    std::string shown;
  };
  for (const Case& c : {Case{true, "ab" + kUtf8Text}, Case{false, "ab??^2\r\n"}}) {
    FdStandardIo io(-1, terminal_);
    ASSERT_EQ(io.OpenOutput(), OutputKind::kCharacterDevice);
    io.Buffered(reinterpret_cast<const std::uint8_t*>(block_end.data()), block_end.size());
    EXPECT_EQ(WriteString(io, block_end), 0);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(rest.data());
    if (c.buffered) io.Buffered(bytes, rest.size());
    EXPECT_EQ(io.WriteFromFault(bytes, rest.size()), 0);
    EXPECT_EQ(ReadMaster(), c.shown) << c.buffered;
  }
}

// The locale names the terminal's character set even where it is not
// installed; the C locale counts as UTF-8.
TEST_F(TerminalOutput, EachLocaleIsShownItsCharacterSet) {
  if (!HasCp932Converter()) GTEST_SKIP() << "this C library has no CP932 converter";
  const struct {
    const char* locale;
    std::string shown;
  } cases[] = {
      {"C", kUtf8Text},
      {"POSIX", kUtf8Text},
      {"xx_XX.UTF-8", kUtf8Text},
      {"xx_XX.utf8", kUtf8Text},
      {"xx_XX", kUtf8Text},
      {"xx_XX.eucJP", "\xA6\xB2\xA3\xEB^2\r\n"},
      {"xx_XX.SJIS", kShiftJisText},
      {"xx_XX.no-such-charset", "??^2\r\n"},
  };
  for (const auto& c : cases) {
    UserLocale locale(c.locale);
    EXPECT_EQ(Shown(kShiftJisText), c.shown) << c.locale;
  }
}

// 表計算 as a UTF-8 file system spells it.
const std::string kUtf8FileName = "\xE8\xA1\xA8\xE8\xA8\x88\xE7\xAE\x97";

TEST_F(TerminalOutput, FileSystemBytesAreShownAsSpelled) {
  UserLocale locale("C.UTF-8");
  FdStandardIo io(-1, terminal_);
  ASSERT_EQ(io.OpenOutput(), OutputKind::kCharacterDevice);
  const auto* name = reinterpret_cast<const std::uint8_t*>(kUtf8FileName.data());
  ASSERT_EQ(io.WriteFileSystemBytes(name, kUtf8FileName.size()), 0);
  EXPECT_EQ(ReadMaster(), kUtf8FileName);
}

TEST_F(TerminalOutput, UnfinishedLastLineGetsALineEndAtTheEnd) {
  FdStandardIo io(-1, terminal_);
  ASSERT_EQ(io.OpenOutput(), OutputKind::kCharacterDevice);
  ASSERT_EQ(WriteString(io, "a\r\n? "), 0);
  io.FinishOutput();
  EXPECT_EQ(ReadMaster(), "a\r\n? \r\n");

  FdStandardIo finished(-1, terminal_);
  ASSERT_EQ(finished.OpenOutput(), OutputKind::kCharacterDevice);
  ASSERT_EQ(WriteString(finished, "a\r\n"), 0);
  finished.FinishOutput();
  EXPECT_EQ(ReadMaster(), "a\r\n");
}

// The echo of a typed line has ended the screen's line already.
TEST_F(TerminalOutput, TypedLineEndsTheScreensLine) {
  FdStandardIo io(terminal_, terminal_);
  ASSERT_TRUE(io.OpenInput());
  ASSERT_EQ(io.OpenOutput(), OutputKind::kCharacterDevice);
  ASSERT_EQ(WriteString(io, "? "), 0);
  ASSERT_EQ(write(pty_.master(), "0\n", 2), 2);
  EXPECT_EQ(ReadString(io, 128), "0\r\n");
  io.FinishOutput();
  EXPECT_EQ(ReadMaster(), "? ");
}

// A notice on a terminal's standard error starts a line of its own.
TEST_F(TerminalOutput, NoticeFollowsAPromptOnANewLine) {
  FdStandardIo io(-1, terminal_, {}, terminal_);
  ASSERT_EQ(io.OpenOutput(), OutputKind::kCharacterDevice);
  ASSERT_EQ(WriteString(io, "? "), 0);
  io.WriteNotice("note\n");
  io.FinishOutput();
  EXPECT_EQ(ReadMaster(), "? \r\nnote\n");
}

TEST(LinuxStandardIo, FilesGetNoLineEndAtTheEndAndNoticesGoToStandardError) {
  Fd file(open(".", O_TMPFILE | O_RDWR, 0600));
  Fd error(open(".", O_TMPFILE | O_RDWR, 0600));
  ASSERT_GE(file.get(), 0);
  ASSERT_GE(error.get(), 0);
  FdStandardIo io(-1, file.get(), {}, error.get());
  ASSERT_EQ(io.OpenOutput(), OutputKind::kFileOrPipe);
  ASSERT_EQ(WriteString(io, "? "), 0);
  io.WriteNotice("note\n");
  io.FinishOutput();
  std::string back(64, '\0');
  back.resize(static_cast<std::size_t>(pread(file.get(), back.data(), back.size(), 0)));
  EXPECT_EQ(back, "? ");
  back.resize(64);
  back.resize(static_cast<std::size_t>(pread(error.get(), back.data(), back.size(), 0)));
  EXPECT_EQ(back, "note\n");
}

TEST(LinuxStandardIo, FilesGetTheBytesWhateverTheLocale) {
  UserLocale locale("C.UTF-8");
  Fd file(open(".", O_TMPFILE | O_RDWR, 0600));
  ASSERT_GE(file.get(), 0);
  FdStandardIo io(-1, file.get());
  EXPECT_EQ(io.OpenOutput(), OutputKind::kFileOrPipe);
  EXPECT_EQ(WriteString(io, kShiftJisText), 0);
  std::string back(64, '\0');
  back.resize(static_cast<std::size_t>(pread(file.get(), back.data(), back.size(), 0)));
  EXPECT_EQ(back, kShiftJisText);
}

// --- The translation itself.

std::string Deliver(TerminalLines& lines, std::size_t capacity) {
  std::string out(capacity, '\0');
  out.resize(lines.Deliver(reinterpret_cast<std::uint8_t*>(out.data()), capacity));
  return out;
}

void Receive(TerminalLines& lines, const std::string& typed) {
  ASSERT_LE(typed.size(), lines.SpaceSize());
  std::copy(typed.begin(), typed.end(), lines.Space());
  lines.Received(typed.size());
}

TEST(TerminalLinesTest, EveryCapacitySplitsTheSameBytes) {
  const std::string typed = "1\n\n23\n\r\n\x1A\n";
  const std::string expected = "1\r\n\r\n23\r\n\r\r\n\x1A\r\n";
  for (std::size_t capacity = 1; capacity <= expected.size() + 1; ++capacity) {
    TerminalLines lines;
    Receive(lines, typed);
    std::string delivered;
    while (!lines.Empty()) {
      const std::string part = Deliver(lines, capacity);
      ASSERT_FALSE(part.empty());
      ASSERT_LE(part.size(), capacity);
      delivered += part;
    }
    EXPECT_EQ(delivered, expected) << "capacity " << capacity;
  }
}

TEST(TerminalLinesTest, FullLineOf128BytesKeepsItsLineEnd) {
  TerminalLines lines;
  Receive(lines, std::string(127, '7') + "\n");
  EXPECT_EQ(Deliver(lines, 128), std::string(127, '7') + "\r");
  EXPECT_FALSE(lines.Empty());
  EXPECT_EQ(Deliver(lines, 128), "\n");
  EXPECT_TRUE(lines.Empty());
}

// The row a wrapping terminal leaves its cursor on: a filled row keeps
// the cursor until the next character, a wide character that finds one
// column left goes whole to the next row, zero widths take no room.
TEST(ScreenRowsTest, CursorRowFollowsTheTerminalsWrapping) {
  struct Case {
    std::vector<int> widths;
    int columns;
    std::size_t row;
  };
  const Case cases[] = {
      {{}, 10, 0},
      {{1, 1, 1}, 10, 0},
      {{2, 2, 2, 2, 2}, 10, 0},     // exactly full: still the first row
      {{2, 2, 2, 2, 2, 1}, 10, 1},  // one more wraps
      {{1, 1, 1, 2}, 4, 1},         // the wide one does not fit in the last column
      {{1, 1, 1, 1, 2}, 4, 1},
      {{1, 0, 0, -1, 1}, 2, 0},
      {std::vector<int>(35, 1), 30, 1},
      {std::vector<int>(61, 1), 30, 2},
      {{2}, 1, 0},  // wider than the terminal: shown on the row it starts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CursorRowAfter(c.widths, c.columns), c.row)
        << c.widths.size() << " characters, " << c.columns << " columns";
  }
}

}  // namespace
}  // namespace powersum::platform

#endif  // _WIN32
