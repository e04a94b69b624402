// What a running child process is doing, as /proc shows it: for tests that
// wait until the program has got somewhere, instead of sleeping and hoping.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/read_file.h"

namespace powersum::testing {

// The process's state letter and the processor time it has used, in
// clock ticks, from /proc/<pid>/stat.
struct ProcessState {
  char state = '?';
  long ticks = 0;
};

inline ProcessState StateOf(pid_t pid) {
  const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  ProcessState process;
  // pid (comm) state ppid ... utime(14) stime(15): the name may hold blanks.
  const std::size_t after_name = stat.rfind(')');
  if (after_name == std::string::npos) return process;
  std::vector<std::string> fields;
  std::string field;
  for (const char c : stat.substr(after_name + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (fields.size() < 13) return process;
  process.state = fields[0][0];
  process.ticks = std::stol(fields[11]) + std::stol(fields[12]);
  return process;
}

// Waits until `ready` says so of the process, at most 30 seconds.
template <typename Ready>
bool WaitUntil(pid_t pid, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready(StateOf(pid))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Waits until the process sleeps in a call, at three looks in a row (a
// process that only passes through a sleep is seen running in between):
// a program that has read all it was given waits in its next read.
inline bool WaitUntilAsleep(pid_t pid) {
  int asleep = 0;
  return WaitUntil(pid, [&](const ProcessState& process) {
    asleep = process.state == 'S' ? asleep + 1 : 0;
    return asleep == 3;
  });
}

}  // namespace powersum::testing
