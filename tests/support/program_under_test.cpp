/*
 * Finds the program under test and its optional launcher through environment variables, makes
 * scratch files and strips emulator lines from error text. RunPowersum joins launcher, program
 * path and arguments into one command for RunCommand. ScratchFile and WriteFileBytes go in that
 * order: the second opens without O_CREAT, so the file must already exist.
 */
#include "tests/support/program_under_test.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/run_program.h"

namespace powersum::testing {

std::string PowersumPath() {
  const char* override_path = std::getenv("POWERSUM_TEST_BINARY");
  // A variable set to an empty string counts as unset, here as in UnderEmulator.
  return override_path && *override_path ? override_path : POWERSUM_BINARY;
}

bool UnderEmulator() {
  const char* launcher = std::getenv("POWERSUM_TEST_LAUNCHER");
  return launcher != nullptr && *launcher != '\0';
}

std::string WithoutEmulatorNotice(std::string error_text) {
  if (!UnderEmulator()) return error_text;
  constexpr std::string_view kNotice = "qemu: uncaught target signal ";
  // Erasing moves the later text up to `line`, so the search resumes at that same index.
  for (std::size_t line = error_text.find(kNotice); line != std::string::npos;
       line = error_text.find(kNotice, line)) {
    const std::size_t end = error_text.find('\n', line);
    error_text.erase(line, end == std::string::npos ? std::string::npos : end + 1 - line);
  }
  return error_text;
}

std::string ScratchFile(const char* what) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir ? dir : "/tmp") + "/powersum-" + what + "-XXXXXX";
  // mkstemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkstemp(buffer.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  return buffer.data();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  // write may take fewer bytes than offered; each pass goes on from `done`.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("write failed");
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

// The one way to run the program under test, whichever runner starts it.
RunResult RunPowersum(const std::string& input, const RunOptions& options) {
  std::vector<std::string> command;
  if (UnderEmulator()) command.push_back(std::getenv("POWERSUM_TEST_LAUNCHER"));
  command.push_back(PowersumPath());
  command.insert(command.end(), options.arguments.begin(), options.arguments.end());
  return RunCommand(command, input, options);
}

}  // namespace powersum::testing
