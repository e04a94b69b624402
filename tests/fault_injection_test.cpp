// The whole run (frame, dialogue, console and the Linux layer) with the
// system calls under it misbehaving: interrupted at every call, one byte per
// read, short write counts, a failed read, a write failing in the middle of
// a block. Each run happens in a child process, since the run ends it.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <new>
#include <string>

#include "dialogue/dialogue.h"
#include "frame/program.h"
#include "platform/linux/fd_standard_io.h"
#include "tests/support/run_program.h"

namespace powersum {
namespace {

// Two result lines: more than one 128-byte block of output.
constexpr char kScript[] = "2\r\n10\r\n3\r\n100\r\n0\r\n";

// What the faulty calls do, and what they did. Lives in memory shared with
// the child, so that the test sees how often each fault struck.
struct FaultPlan {
  bool interrupt_every_other_call = false;
  std::size_t largest_read = 0;   // 0: as asked
  std::size_t largest_write = 0;  // 0: as asked
  long failing_read = -1;         // this read call fails with read_error
  int read_error = 0;
  long failing_write = -1;  // this write call fails with write_error
  int write_error = 0;
  bool writes_take_nothing = false;

  long reads = 0;
  long writes = 0;
  long interruptions = 0;
  long short_writes = 0;
};

FaultPlan* plan = nullptr;

bool Interrupt() {
  static bool interrupted_last = false;
  if (!plan->interrupt_every_other_call) return false;
  interrupted_last = !interrupted_last;
  if (!interrupted_last) return false;
  ++plan->interruptions;
  errno = EINTR;
  return true;
}

ssize_t FaultyRead(int fd, void* buffer, std::size_t size) {
  if (Interrupt()) return -1;
  if (plan->reads++ == plan->failing_read) {
    errno = plan->read_error;
    return -1;
  }
  if (plan->largest_read != 0) size = std::min(size, plan->largest_read);
  return read(fd, buffer, size);
}

ssize_t FaultyWrite(int fd, const void* bytes, std::size_t size) {
  if (Interrupt()) return -1;
  if (plan->writes++ == plan->failing_write) {
    errno = plan->write_error;
    return -1;
  }
  if (plan->writes_take_nothing) return 0;
  if (plan->largest_write != 0 && size > plan->largest_write) {
    size = plan->largest_write;
    ++plan->short_writes;
  }
  return write(fd, bytes, size);
}

struct Outcome {
  std::string out;
  std::string err;
  int exit_status = -1;
};

std::string ReadAll(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char chunk[4096];
  ssize_t count;
  while ((count = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, count);
  return text;
}

int TemporaryFile(const std::string& contents) {
  char path[] = "/tmp/powersum-faults-XXXXXX";
  const int fd = mkstemp(path);
  unlink(path);
  if (!contents.empty()) {
    EXPECT_EQ(write(fd, contents.data(), contents.size()), ssize_t(contents.size()));
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

class FaultInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    void* shared =
        mmap(nullptr, sizeof(FaultPlan), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    plan = new (shared) FaultPlan();
  }
  void TearDown() override {
    munmap(plan, sizeof(FaultPlan));
    plan = nullptr;
  }

  // The whole program over a file holding `input`, writing to a file,
  // through the faulty calls.
  static Outcome Run(const std::string& input) {
    const int in = TemporaryFile(input);
    const int out = TemporaryFile("");
    const int err = TemporaryFile("");
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      dup2(err, STDERR_FILENO);
      static platform::FdStandardIo io(in, out, {&FaultyRead, &FaultyWrite});
      RunProgramWith(io, &RunDialogue);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Outcome outcome{ReadAll(out), ReadAll(err), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    close(in);
    close(out);
    close(err);
    return outcome;
  }

  static std::string Clean() {
    const FaultPlan saved = *plan;
    *plan = FaultPlan();
    Outcome clean = Run(kScript);
    *plan = saved;
    EXPECT_EQ(clean.exit_status, 0);
    return clean.out;
  }
};

// The report's second line for a result code outside the message table.
std::string ReportMessage(int code) {
  return "I/O \x83\x47\x83\x89\x81\x5B (" + std::to_string(code) + ").\r\n";
}

const std::string kInOutError = "EInOutError";

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST_F(FaultInjection, CleanRunWritesBothResultLines) {
  const std::string clean = Clean();
  EXPECT_NE(clean.find("385\r\n"), std::string::npos);
  EXPECT_NE(clean.find("25502500\r\n"), std::string::npos);
  EXPECT_GT(clean.size(), 128u);
}

TEST_F(FaultInjection, InterruptionAtEveryCallChangesNothing) {
  plan->interrupt_every_other_call = true;
  const Outcome run = Run(kScript);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, Clean());
  EXPECT_EQ(plan->interruptions, plan->reads + plan->writes);
}

TEST_F(FaultInjection, OneByteReadsChangeNothing) {
  plan->largest_read = 1;
  const Outcome run = Run(kScript);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, Clean());
  EXPECT_EQ(plan->reads, static_cast<long>(sizeof kScript) - 1);  // one per byte
}

TEST_F(FaultInjection, ShortWriteCountsLoseNothing) {
  plan->largest_write = 7;
  const Outcome run = Run(kScript);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, Clean());
  EXPECT_GT(plan->short_writes, 0);
}

TEST_F(FaultInjection, EveryMisbehaviourAtOnceChangesNothing) {
  plan->interrupt_every_other_call = true;
  plan->largest_read = 1;
  plan->largest_write = 3;
  const Outcome run = Run(kScript);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, Clean());
}

// One byte per read: read 3 is the LF behind "2" CR, in the exponent's
// statement, which then fails with the read's code; the prompts written so
// far come first, and nothing of the limit prompt.
TEST_F(FaultInjection, FailedReadEndsTheRunWithItsCode) {
  plan->largest_read = 1;
  plan->failing_read = 2;
  // EIO is 5, the code of "access denied": it is shown as Windows' read
  // fault, 30, instead.
  struct Case {
    int error;
    int code;
  };
  for (const auto [error, code] : {Case{EIO, 30}, Case{ENOMEM, ENOMEM}}) {
    plan->read_error = error;
    plan->reads = 0;
    const Outcome run = Run(kScript);
    EXPECT_EQ(run.exit_status, 1);
    const std::string clean = Clean();
    const std::size_t prompt_end = clean.find("? ") + 2;
    EXPECT_EQ(run.out.substr(0, prompt_end + kInOutError.size()),
              clean.substr(0, prompt_end) + kInOutError);
    EXPECT_TRUE(EndsWith(run.out, ReportMessage(code))) << code;
    EXPECT_EQ(run.err, "");
  }
}

// The first block goes out in two calls: 50 bytes, then the rest fails.
// The 50 bytes stay, the other 78 are lost, and the run ends with the
// write's code after the rest of its statement.
TEST_F(FaultInjection, WriteFailingInTheMiddleOfABlockEndsTheRun) {
  plan->largest_write = 50;
  plan->failing_write = 1;
  plan->write_error = ENOSPC;
  const Outcome run = Run(kScript);
  EXPECT_EQ(run.exit_status, 1);
  const std::string clean = Clean();
  EXPECT_EQ(run.out.substr(0, 50), clean.substr(0, 50));
  EXPECT_EQ(run.out.find(clean.substr(50, 78)), std::string::npos);
  EXPECT_TRUE(EndsWith(run.out, ReportMessage(ENOSPC)));
  EXPECT_EQ(run.out.find("25502500"), std::string::npos) << "the run went on after the failure";
}

// A device that takes nothing would loop for ever; it counts as a failed
// write. The report cannot reach standard output either, so it goes to
// standard error, and the status is 1.
TEST_F(FaultInjection, WritesThatTakeNothingEndTheRunWithStatus1) {
  plan->writes_take_nothing = true;
  const Outcome run = Run(kScript);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(EndsWith(run.err, ReportMessage(29)));  // Windows' write fault
}

// NUL bytes are blanks wherever they stand: around tokens, between lines
// and ending a token.
TEST(OddInputBytes, NulBytesAreBlanks) {
  const testing::RunResult plain = testing::RunPowersum("1\r\n5\r\n2\r\n10\r\n0\r\n");
  const std::string nul(1, '\0');
  const std::string with_nuls = nul + nul + "1" + nul + nul + "2\r\n" + nul + "\r\n5" + nul +
                                "\r\n2\r\n" + nul + "10\r\n" + nul + "0\r\n";
  const testing::RunResult run = testing::RunPowersum(with_nuls);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, plain.out);
  EXPECT_NE(plain.out.find("15\r\n"), std::string::npos);
}

// A Ctrl+Z anywhere ends the input there: the run is the run of the bytes
// before it, and whatever follows it is never read.
TEST(OddInputBytes, CtrlZAnywhereEndsTheInputThere) {
  const std::string script = "2\r\n10\r\n3\r\n4\r\n0\r\n";
  for (std::size_t at = 0; at <= script.size(); ++at) {
    const std::string before = script.substr(0, at);
    const testing::RunResult cut = testing::RunPowersum(before);
    const testing::RunResult run = testing::RunPowersum(before + "\x1A" + "abc\r\n0\r\n");
    EXPECT_EQ(run.exit_status, 0) << "Ctrl+Z at " << at;
    EXPECT_EQ(run.out, cut.out) << "Ctrl+Z at " << at;
  }
}

}  // namespace
}  // namespace powersum
