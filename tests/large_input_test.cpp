// The program on input lines far longer than any buffer: a line of blanks
// and a line whose token runs on for ever. Both stream through a pipe; the
// run must end as for a short line, and its peak memory must not grow with
// the line. The default size is 64 MiB a line; POWERSUM_LARGE_INPUT_MIB
// sets another (the `long` run takes 1 GiB).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/run_program.h"

namespace powersum {
namespace {

constexpr std::size_t kMebibyte = std::size_t{1} << 20;

std::size_t LineBytes() {
  const char* text = std::getenv("POWERSUM_LARGE_INPUT_MIB");
  const long mebibytes = text != nullptr ? std::strtol(text, nullptr, 10) : 64;
  return static_cast<std::size_t>(mebibytes > 0 ? mebibytes : 64) * kMebibyte;
}

// Standard input as the pipe receives it: a head, `fill` repeated to
// `fill_bytes`, and a tail.
struct StreamedInput {
  std::string head;
  char fill = ' ';
  std::size_t fill_bytes = 0;
  std::string tail;
};

struct Outcome {
  std::string out;
  int exit_status = -1;
  long peak_kib = 0;  // the child's largest resident set
  std::size_t delivered = 0;
};

bool WriteFully(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Runs the program with the input streamed into a pipe as it reads, and
// its output in a file.
Outcome RunStreamed(const StreamedInput& input) {
  signal(SIGPIPE, SIG_IGN);
  int pipe_ends[2];
  EXPECT_EQ(pipe(pipe_ends), 0);
  char out_path[] = "/tmp/powersum-large-XXXXXX";
  const int out = mkstemp(out_path);
  unlink(out_path);

  const std::string program = testing::PowersumPath();
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_ends[0], STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    close(out);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_ends[0]);

  Outcome outcome;
  std::thread writer([&] {
    const int fd = pipe_ends[1];
    const std::string block(kMebibyte, input.fill);
    bool open = WriteFully(fd, input.head.data(), input.head.size());
    std::size_t left = input.fill_bytes;
    while (open && left > 0) {
      const std::size_t part = left < block.size() ? left : block.size();
      open = WriteFully(fd, block.data(), part);
      if (open) outcome.delivered += part;
      left -= part;
    }
    if (open) WriteFully(fd, input.tail.data(), input.tail.size());
    close(fd);
  });

  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  writer.join();
  outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.peak_kib = usage.ru_maxrss;

  lseek(out, 0, SEEK_SET);
  char chunk[4096];
  ssize_t count;
  while ((count = read(out, chunk, sizeof chunk)) > 0) outcome.out.append(chunk, count);
  close(out);
  return outcome;
}

// The answers 2 and 10, then 0, after whatever comes first.
const std::string kAnswers = "\r\n10\r\n0\r\n";

class LargeInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The same answers on short lines: the output and the memory to match.
    baseline_ = new Outcome(RunStreamed({"2" + kAnswers, ' ', 0, ""}));
    ASSERT_EQ(baseline_->exit_status, 0);
    ASSERT_NE(baseline_->out.find("385\r\n"), std::string::npos);
  }
  static void TearDownTestSuite() {
    delete baseline_;
    baseline_ = nullptr;
  }

  // Memory may differ by the noise of a process start, never by the line.
  static void ExpectSameMemory(const Outcome& run) {
    constexpr long kSlackKib = 4 * 1024;
    EXPECT_LE(run.peak_kib, baseline_->peak_kib + kSlackKib)
        << "peak " << run.peak_kib << " KiB against " << baseline_->peak_kib
        << " KiB for a short line";
  }

  static Outcome* baseline_;
};

Outcome* LargeInput::baseline_ = nullptr;

TEST_F(LargeInput, LineOfBlanksIsSkippedLikeAShortOne) {
  const std::size_t bytes = LineBytes();
  const Outcome run = RunStreamed({"", ' ', bytes, "\r\n2" + kAnswers});
  EXPECT_EQ(run.delivered, bytes);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, baseline_->out);
  ExpectSameMemory(run);
}

// The token is cut after 32 bytes, "000…02", and the rest of its line is
// read and thrown away.
TEST_F(LargeInput, EndlessTokenLineIsCutAndDiscarded) {
  const std::size_t bytes = LineBytes();
  const Outcome run = RunStreamed({std::string(31, '0') + "2", '9', bytes, kAnswers});
  EXPECT_EQ(run.delivered, bytes);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, baseline_->out);
  ExpectSameMemory(run);
}

// NUL is a blank like any control byte, a whole line of them included.
TEST_F(LargeInput, LineOfNulBytesIsBlank) {
  const std::size_t bytes = LineBytes() / 8;
  const Outcome run = RunStreamed({"", '\0', bytes, "\r\n2" + kAnswers});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, baseline_->out);
}

}  // namespace
}  // namespace powersum
