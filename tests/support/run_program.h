// Runs the built program as a child process with byte-exact input and
// captures its output, exit status and any terminating signal.
#pragma once

#include <string>
#include <vector>

#include "tests/support/program_under_test.h"

namespace powersum::testing {

enum class InputMode {
  kFile,       // a regular file holding the input
  kPipe,       // a pipe; the writer closes after the input
  kClosed,     // descriptor 0 not open
  kDirectory,  // descriptor 0 is a directory
  kDevNull,    // /dev/null
};

enum class OutputMode {
  kFile,        // a regular file, read back after the run
  kPipe,        // a pipe drained by the test
  kDevNull,     // /dev/null (a character device): nothing captured
  kDevFull,     // /dev/full: every write fails with ENOSPC
  kClosed,      // descriptor 1 not open
  kReaderGone,  // a pipe whose read end is closed before the run
};

struct RunResult {
  std::string out;       // what reached standard output (file or pipe modes)
  std::string err;       // what reached standard error
  int exit_status = -1;  // when it exited
  int signal = 0;        // when a signal ended it
  bool timed_out = false;
};

struct RunOptions {
  InputMode input = InputMode::kFile;
  OutputMode output = OutputMode::kFile;
  std::vector<std::string> arguments;  // after the program name
  int timeout_seconds = 30;
  // Started with SIGPIPE ignored, as by a parent that ignores it; else with
  // its default action, whatever the test runner's.
  bool pipe_signal_ignored = false;
};

// Runs POWERSUM_BINARY (or the program named by the environment variable
// POWERSUM_TEST_BINARY, started through POWERSUM_TEST_LAUNCHER when that is
// set, for the Windows build under Wine), through RunCommand; one for both
// runners (program_under_test.cpp).
RunResult RunPowersum(const std::string& input, const RunOptions& options = {});

// Runs any program the same way (for test-only programs). Each runner has
// its own: run_program.cpp starts the program itself, node/run_program.cpp
// has Node start it for a WebAssembly test program.
RunResult RunCommand(const std::vector<std::string>& command, const std::string& input,
                     const RunOptions& options = {});

}  // namespace powersum::testing
