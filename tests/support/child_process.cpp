/*
 * Starts a program with fork and exec, gathers what it writes and learns how it ended.
 * StartCommand gives a pid that WaitFor later reaps; in between, ReadScreen and Drain share one
 * polling loop, so a silent child cannot hang the test. The pipe helpers make the descriptors to
 * hand to the child. Nothing here closes a descriptor, so the caller closes its own copies.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/cp932.h"
#include "tests/support/dialogue_bytes.h"

namespace powersum::testing {

using namespace std::chrono_literals;

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the tail.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

pid_t StartCommand(const std::vector<std::string>& command, int input, int output, int error,
                   rlim_t file_size_limit, const std::vector<std::string>& environment,
                   rlim_t stack_limit, Inherit inherit) {
  // Both pointer arrays are built before the fork, since allocating memory between fork and exec
  // is not safe. They point into the caller's strings, which outlive the exec.
  std::vector<char*> argv;
  // Under an emulator, through the launcher that starts the program there.
  const char* launcher = std::getenv("POWERSUM_TEST_LAUNCHER");
  if (launcher && *launcher) argv.push_back(const_cast<char*>(launcher));
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // The variables given replace those of the same name.
  for (char** variable = environ; inherit == Inherit::kEnvironment && *variable != nullptr;
       ++variable) {
    const std::string_view inherited = *variable;
    bool replaced = false;
    for (const std::string& given : environment) {
      // The name keeps its '=', so that "A=1" replaces "A=0" but leaves "AB=0" alone. Each given
      // entry needs an '=': without one the name is empty and matches every inherited variable.
      const std::string_view name = std::string_view(given).substr(0, given.find('=') + 1);
      replaced = replaced || inherited.substr(0, name.size()) == name;
    }
    if (!replaced) envp.push_back(*variable);
  }
  for (const std::string& variable : environment) {
    envp.push_back(const_cast<char*>(variable.c_str()));
  }
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only calls that are safe between fork and exec.
    if (file_size_limit != RLIM_INFINITY) {
      const rlimit limit{file_size_limit, file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (stack_limit != RLIM_INFINITY) {
      const rlimit limit{stack_limit, stack_limit};
      setrlimit(RLIMIT_STACK, &limit);
    }
    // The signals the tests send take their default effect, even when the
    // test runner was started with them ignored (a background job's SIGINT,
    // nohup's SIGHUP); SIGQUIT's leaves no core file behind.
    for (int number = 1; number < NSIG; ++number) signal(number, SIG_DFL);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // The copies made by dup2 do not carry the close-on-exec flag, so a pipe end from
    // MakeOutputPipe reaches the program as a standard descriptor only.
    dup2(input, 0);
    dup2(output, 1);
    dup2(error, 2);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process; 127 is the shell's status for a command not found.
    _exit(127);
  }
  return pid;
}

namespace {

// What `fd` gives until `done` says so, its writer has gone, or 30 seconds
// pass.
std::string ReadUntil(int fd, bool (*done)(const std::string& bytes)) {
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done(bytes) && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop check the deadline again; a poll that is
    // interrupted also just goes round.
    if (poll(&ready, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t count = read(fd, chunk, sizeof chunk);
    // Zero is the end of a pipe; a terminal's master side reports a closed other side as an error
    // on Linux.
    if (count <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
  return bytes;
}

}  // namespace

std::string ReadScreen(int master, bool (*done)(const std::string& screen)) {
  return ReadUntil(master, done);
}

Ended WaitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Ended ended;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // This wait blocks until the killed child is reaped, leaving no zombie. The status is
      // dropped, so a time-out shows neither an exit status nor SIGKILL.
      waitpid(pid, &status, 0);
      ended.timed_out = true;
      return ended;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (WIFEXITED(status)) ended.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
  return ended;
}

bool EndsAStatement(const std::string& text) {
  using namespace dialogue_bytes;
  return text.empty() || EndsWith(text, kLineEnd) || EndsWith(text, kExponentPrompt) ||
         EndsWith(text, kLimitPrompt);
}

bool EndsAStatementIn(const std::string& text, bool utf8) {
  using namespace dialogue_bytes;
  if (!utf8) return EndsAStatement(text);
  return text.empty() || EndsWith(text, kLineEnd) || EndsWith(text, Cp932ToUtf8(kExponentPrompt)) ||
         EndsWith(text, Cp932ToUtf8(kLimitPrompt));
}

std::string ShortSums(int count) {
  std::string answers;
  for (int n = 1; n <= count; ++n) answers += "1\r\n" + std::to_string(n) + "\r\n";
  return answers;
}

OutputPipe MakeOutputPipe(int size) {
  OutputPipe pipe;
  int ends[2];
  // Close-on-exec keeps a child from inheriting spare ends; a stray write end would hide the end
  // of output from the reader. On failure both ends stay -1.
  if (pipe2(ends, O_CLOEXEC) != 0) return pipe;
  pipe.read_end = ends[0];
  pipe.write_end = ends[1];
  fcntl(pipe.write_end, F_SETPIPE_SZ, size);
  pipe.room = fcntl(pipe.write_end, F_GETPIPE_SZ);
  return pipe;
}

int Waiting(int read_end) {
  int count = 0;
  return ioctl(read_end, FIONREAD, &count) == 0 ? count : -1;
}

std::string Drain(int read_end) {
  // The test must close its own write end first, or the pipe never ends and this takes the full 30
  // seconds.
  return ReadUntil(read_end, [](const std::string&) { return false; });
}

OutputPipe StalledPipe() {
  OutputPipe pipe = MakeOutputPipe(4096);
  if (pipe.read_end < 0) return pipe;
  // Without blocking, the write that finds the pipe full fails and ends the loop below instead of
  // hanging.
  fcntl(pipe.write_end, F_SETFL, fcntl(pipe.write_end, F_GETFL) | O_NONBLOCK);
  const std::string filler(static_cast<std::size_t>(pipe.room), 'x');
  while (write(pipe.write_end, filler.data(), filler.size()) > 0) {
  }
  // The flag belongs to the open pipe and is shared with a child's copy, so it is cleared to make
  // the program's writes block.
  fcntl(pipe.write_end, F_SETFL, fcntl(pipe.write_end, F_GETFL) & ~O_NONBLOCK);
  return pipe;
}

}  // namespace powersum::testing
