// Runs a program as a child process for a WebAssembly test program under
// Node, which cannot start one itself: Node's child_process starts a shell
// that lays out the standard descriptors as the run asks (a file, a pipe,
// /dev/null, a closed descriptor, a pipe whose reader has gone) and then
// becomes the program.
#include "tests/support/run_program.h"

#include <emscripten.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/read_file.h"
#include "text/shell_word.h"

// Runs `script` under /bin/sh with `argv` as its arguments; standard input
// from the file `input_path` through a pipe when `input_by_pipe`, standard
// output into the file `output_path` through a pipe when `output_by_pipe`
// (otherwise the script lays them out), standard error into the file
// `error_path`. Returns the exit status, or 256 times the signal that ended
// the run, or -1 when it ran out of time and was killed.
EM_JS(int, powersum_test_spawn,
      (const char* script, const char* const* argv, int argc, const char* input_path,
       int input_by_pipe, const char* output_path, int output_by_pipe, const char* error_path,
       int timeout_ms),
      {
        const childProcess = require('child_process');
        const fs = require('fs');
        const os = require('os');
        const words = [ '-c', UTF8ToString(script), 'sh' ];
        for (let i = 0; i < argc; ++i) words.push(UTF8ToString(HEAP32[(argv >> 2) + i]));
        const options = {
          stdio : [ input_by_pipe ? 'pipe' : 'ignore', output_by_pipe ? 'pipe' : 'ignore', 'pipe' ],
          timeout : timeout_ms,
          killSignal : 'SIGKILL',
          maxBuffer : 1 << 30,
        };
        if (input_by_pipe) options.input = fs.readFileSync(UTF8ToString(input_path));
        const run = childProcess.spawnSync('/bin/sh', words, options);
        if (output_by_pipe) fs.writeFileSync(UTF8ToString(output_path), run.stdout || "");
        fs.writeFileSync(UTF8ToString(error_path), run.stderr || "");
        if (run.error && run.error.code == 'ETIMEDOUT') return -1;
        if (run.signal) return 256 * os.constants.signals[run.signal];
        return run.status;
      });

namespace powersum::testing {

RunResult RunCommand(const std::vector<std::string>& command, const std::string& input,
                     const RunOptions& options) {
  const std::string input_path = ScratchFile("in");
  const std::string output_path = ScratchFile("out");
  const std::string error_path = ScratchFile("err");
  WriteFileBytes(input_path, input);

  std::string script;
  if (options.pipe_signal_ignored) script += "trap '' PIPE; ";
  switch (options.input) {
    case InputMode::kFile:
      script += "exec <" + PosixCommandWord(input_path) + "; ";
      break;
    case InputMode::kPipe:
      break;
    case InputMode::kClosed:
      script += "exec <&-; ";
      break;
    case InputMode::kDirectory:
      script += "exec </; ";
      break;
    case InputMode::kDevNull:
      script += "exec </dev/null; ";
      break;
  }
  switch (options.output) {
    case OutputMode::kFile:
      script += "exec >" + PosixCommandWord(output_path) + "; ";
      break;
    case OutputMode::kPipe:
      break;
    case OutputMode::kDevNull:
      script += "exec >/dev/null; ";
      break;
    case OutputMode::kDevFull:
      script += "exec >/dev/full; ";
      break;
    case OutputMode::kClosed:
      script += "exec >&-; ";
      break;
    case OutputMode::kReaderGone:
      // A FIFO opened for reading and writing, then for writing, then its
      // reading end closed: a pipe whose only reader has gone.
      script += "fifo=" + PosixCommandWord(output_path) +
                ".fifo; mkfifo \"$fifo\"; exec 4<>\"$fifo\" " +
                "5>\"$fifo\" 4<&-; rm \"$fifo\"; exec >&5 5>&-; ";
      break;
  }
  script += "exec \"$@\"";

  std::vector<const char*> argv;
  for (const std::string& word : command) argv.push_back(word.c_str());
  const int outcome = powersum_test_spawn(
      script.c_str(), argv.data(), static_cast<int>(argv.size()), input_path.c_str(),
      options.input == InputMode::kPipe, output_path.c_str(), options.output == OutputMode::kPipe,
      error_path.c_str(), options.timeout_seconds * 1000);

  RunResult result;
  if (outcome < 0) {
    result.timed_out = true;
  } else if (outcome >= 256) {
    result.signal = outcome / 256;
  } else {
    result.exit_status = outcome;
  }
  if (options.output == OutputMode::kFile || options.output == OutputMode::kPipe) {
    result.out = ReadFileBytes(output_path);
  }
  result.err = ReadFileBytes(error_path);
  for (const std::string& path : {input_path, output_path, error_path}) unlink(path.c_str());
  return result;
}

}  // namespace powersum::testing
