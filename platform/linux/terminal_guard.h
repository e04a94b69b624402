// The terminal's modes kept safe while a line editor has changed them.
#pragma once

namespace powersum::platform {

// For its lifetime, a signal that ends the process (Ctrl+C, SIGTERM,
// SIGHUP, SIGQUIT) first gives the terminal on `fd` back the modes it had
// when the guard was made, then takes the course it would have taken
// without the guard: the handler the program had, or the default. It
// reaches this process alone. Ctrl+Z gives the modes back while the
// process is stopped and takes the editor's again when it continues.
// Signals the process ignores stay ignored. One guard at a time.
class TerminalModeGuard {
 public:
  explicit TerminalModeGuard(int fd);
  ~TerminalModeGuard();
  TerminalModeGuard(const TerminalModeGuard&) = delete;
  TerminalModeGuard& operator=(const TerminalModeGuard&) = delete;
};

}  // namespace powersum::platform
