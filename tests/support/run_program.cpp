/*
 * Starts a child with posix_spawn, its three standard descriptors set up as the options ask, and
 * collects what it wrote and how it ended. Descriptors and scratch files made along the way are
 * noted in two lists, the first closed right after the spawn, the second removed at the end. In
 * between, one loop feeds the input pipe, drains the output pipe and looks for the child's exit,
 * so that neither process waits for the other. Output kept in files is read only after that loop.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/read_file.h"

extern char** environ;

namespace powersum::testing {
namespace {

// Moves `fd` to `target` in the child (or closes `target` when fd < 0).
void Place(posix_spawn_file_actions_t& actions, int fd, int target) {
  if (fd < 0) {
    posix_spawn_file_actions_addclose(&actions, target);
  } else {
    // The copy that dup2 makes does not carry close-on-exec, so it survives exec while the
    // O_CLOEXEC original disappears from the child.
    posix_spawn_file_actions_adddup2(&actions, fd, target);
  }
}

}  // namespace

RunResult RunCommand(const std::vector<std::string>& command, const std::string& input,
                     const RunOptions& options) {
  RunResult result;
  std::vector<int> close_after_spawn;
  std::vector<std::string> remove_after;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);

  // Standard input.
  int input_writer = -1;
  switch (options.input) {
    case InputMode::kFile: {
      std::string path = ScratchFile("in");
      WriteFileBytes(path, input);
      remove_after.push_back(path);
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      Place(actions, fd, 0);
      close_after_spawn.push_back(fd);
      break;
    }
    case InputMode::kPipe: {
      int fds[2];
      // Close-on-exec matters for the write end: a child holding its own copy would never see the
      // end of its input.
      if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      Place(actions, fds[0], 0);
      close_after_spawn.push_back(fds[0]);
      input_writer = fds[1];
      break;
    }
    case InputMode::kClosed:
      Place(actions, -1, 0);
      break;
    case InputMode::kDirectory: {
      // A directory opens for reading, but a read from it fails with EISDIR.
      int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      Place(actions, fd, 0);
      close_after_spawn.push_back(fd);
      break;
    }
    case InputMode::kDevNull: {
      int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      Place(actions, fd, 0);
      close_after_spawn.push_back(fd);
      break;
    }
  }

  // Standard output.
  int output_reader = -1;
  std::string output_path;
  switch (options.output) {
    case OutputMode::kFile: {
      output_path = ScratchFile("out");
      remove_after.push_back(output_path);
      int fd = open(output_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      Place(actions, fd, 1);
      close_after_spawn.push_back(fd);
      break;
    }
    case OutputMode::kPipe:
    case OutputMode::kReaderGone: {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      Place(actions, fds[1], 1);
      close_after_spawn.push_back(fds[1]);
      if (options.output == OutputMode::kReaderGone) {
        // With no reader left before the child starts, its first write to the pipe already fails
        // with EPIPE, or raises SIGPIPE where that is not ignored.
        close(fds[0]);
      } else {
        output_reader = fds[0];
      }
      break;
    }
    case OutputMode::kDevNull:
    case OutputMode::kDevFull: {
      const char* device = options.output == OutputMode::kDevNull ? "/dev/null" : "/dev/full";
      int fd = open(device, O_WRONLY | O_CLOEXEC);
      Place(actions, fd, 1);
      close_after_spawn.push_back(fd);
      break;
    }
    case OutputMode::kClosed:
      Place(actions, -1, 1);
      break;
  }

  // Standard error: always a file.
  std::string error_path = ScratchFile("err");
  remove_after.push_back(error_path);
  int error_fd = open(error_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  Place(actions, error_fd, 2);
  close_after_spawn.push_back(error_fd);

  // The child must not inherit an ignored SIGPIPE from the test runner,
  // unless the test asks for it: an ignored signal stays ignored across
  // exec, so the runner ignores it while it starts the child.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  struct sigaction runner_pipe_action {};
  if (options.pipe_signal_ignored) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // The runner's own action is saved here and put back right after the spawn.
    sigaction(SIGPIPE, &ignore, &runner_pipe_action);
  } else {
    sigaddset(&defaults, SIGPIPE);
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so command[0] has to be a path to the program.
  int spawn_error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (options.pipe_signal_ignored) sigaction(SIGPIPE, &runner_pipe_action, nullptr);
  // The runner's copy of the output pipe's write end must go, or the read below would never report
  // end of file.
  for (int fd : close_after_spawn) close(fd);
  if (spawn_error != 0) throw std::runtime_error("cannot start " + command[0]);

  // Feed and drain without deadlock, then wait with a time limit.
  size_t fed = 0;
  // A full pipe then gives EAGAIN instead of blocking, and the loop gets on to draining output.
  // With a pipe that holds 65536 bytes and an input of 100000, the first write takes 65536 and
  // later passes send the rest as the child reads.
  if (input_writer >= 0) fcntl(input_writer, F_SETFL, O_NONBLOCK);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  int status = 0;
  bool exited = false;
  while (true) {
    if (input_writer >= 0) {
      if (fed < input.size()) {
        ssize_t n = write(input_writer, input.data() + fed, input.size() - fed);
        if (n > 0) fed += static_cast<size_t>(n);
        if (n < 0 && errno != EAGAIN) fed = input.size();  // reader gone
      }
      // Closing is what tells the child its input has ended; for an empty input this happens on
      // the first pass.
      if (fed >= input.size()) {
        close(input_writer);
        input_writer = -1;
      }
    }
    if (output_reader >= 0) {
      pollfd p{output_reader, POLLIN, 0};
      // Waits at most 10 ms, so feeding and the exit check still get their turn while the child is
      // silent. A hang-up also wakes poll, and the read then returns 0.
      if (poll(&p, 1, 10) > 0) {
        char chunk[4096];
        ssize_t n = read(output_reader, chunk, sizeof chunk);
        if (n > 0) {
          result.out.append(chunk, n);
          continue;
        }
        if (n == 0) {
          close(output_reader);
          output_reader = -1;
        }
      }
    } else if (!exited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Once the child is reaped, `exited` keeps waitpid from being called for it again.
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
    // Exit alone is not enough: bytes the child wrote last may still be in the pipe, so that is
    // drained to end of file first.
    if (exited && output_reader < 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      // This wait blocks until the killed child is reaped, which fills `status` for the decoding
      // below.
      if (!exited) waitpid(pid, &status, 0);
      exited = true;
      if (output_reader >= 0) close(output_reader);
      output_reader = -1;
      break;
    }
  }
  if (input_writer >= 0) close(input_writer);

  // At most one of the two tests holds, and the other field keeps its default: a child that exits
  // with 3 gives exit_status 3 and signal 0.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // Only the kFile mode sets output_path; piped output is already in result.out, and the other
  // modes leave it empty.
  if (!output_path.empty()) result.out = ReadFileBytes(output_path);
  result.err = ReadFileBytes(error_path);
  for (const std::string& path : remove_after) unlink(path.c_str());
  return result;
}

}  // namespace powersum::testing
