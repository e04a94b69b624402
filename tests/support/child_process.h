// The program as a child process that a test drives: started with the
// descriptors it is given, sent signals, waited for with a time limit; the
// pipes it writes to and what its terminal (pseudo_terminal.h) shows; and
// what its output must look like when a signal ends it. For tests that act at a moment of the run,
// where RunPowersum (run_program.h) runs it whole.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace powersum::testing {

bool EndsWith(const std::string& text, const std::string& tail);

// How a child ended: its exit status, or the signal that ended it, or the
// time limit (it was then killed).
struct Ended {
  bool timed_out = false;
  int exit_status = -1;
  int signal = 0;
};

// Whether a started program's environment is the test's own, the variables
// given replacing those of the same name, or the variables given alone.
enum class Inherit { kEnvironment, kNothing };

// `command` with the three standard descriptors given, optionally a
// file-size limit (bytes), more environment variables, a stack limit
// (bytes) and an environment of its own. Every signal takes its default
// effect in the child, whatever the test runner inherited; no core file is
// written. Under an emulator, through its launcher.
pid_t StartCommand(const std::vector<std::string>& command, int input, int output, int error,
                   rlim_t file_size_limit = RLIM_INFINITY,
                   const std::vector<std::string>& environment = {},
                   rlim_t stack_limit = RLIM_INFINITY, Inherit inherit = Inherit::kEnvironment);

// Waits for the child to end, at most `limit`; then it is killed.
Ended WaitFor(pid_t pid, std::chrono::milliseconds limit);

// What the terminal shows, read until `done` says so, the program closes
// its side, or 30 seconds pass.
std::string ReadScreen(int master, bool (*done)(const std::string& screen));

// A pipe for the program's output, with room for `size` bytes; the read
// end for the test, the write end for the program. Room is asked for, not
// promised: `room` is what the system gave.
struct OutputPipe {
  int read_end = -1;
  int write_end = -1;
  int room = 0;
};
OutputPipe MakeOutputPipe(int size);
// A pipe that takes nothing: full, and nobody reads it.
OutputPipe StalledPipe();

// The fault program's mode for a processor fault the run reports: a
// division by zero, or on 64-bit ARM, which does not trap one, an illegal
// instruction.
constexpr const char* kReportedFault =
#if defined(__aarch64__)
    "illegal";
#else
    "divide";
#endif
// The bytes waiting in the pipe.
int Waiting(int read_end);
// Everything the pipe gives until its writer has gone, at most 30 seconds.
std::string Drain(int read_end);

// Answers for `count` short sums (m = 1), each a few statements.
std::string ShortSums(int count);

// Whether the program's Shift_JIS output ends where a statement ends: a
// line end or a prompt (or nothing at all).
bool EndsAStatement(const std::string& text);
// The same for output written in UTF-8 or not.
bool EndsAStatementIn(const std::string& text, bool utf8);

}  // namespace powersum::testing
