// The terminal's modes kept safe while a line editor has changed them.
#pragma once

namespace powersum::platform {

// For its lifetime, whatever ends the run (a terminating signal, a fault,
// an exit; see the ending, platform/ending.h) first gives the
// terminal on `fd` back the modes it had when the guard was made.
// Ctrl+Z gives the modes back while the process is stopped and takes the
// editor's again when it continues. One guard at a time.
class TerminalModeGuard {
 public:
  explicit TerminalModeGuard(int fd);
  ~TerminalModeGuard();
  TerminalModeGuard(const TerminalModeGuard&) = delete;
  TerminalModeGuard& operator=(const TerminalModeGuard&) = delete;
};

// Gives the guarded terminal back its modes, if a guard lives and the
// terminal is the run's own (no other job holds it now): for every end
// of the run. Only calls a signal handler may make.
void GiveBackTerminalModes();

// Whether the terminal on `fd` belongs to another process group: the run
// was sent to the background, and the terminal is no longer its own to set
// or to write. A descriptor that is no terminal, or not the controlling
// one, is the run's own. Safe in a signal handler.
bool TerminalOfAnotherJob(int fd);

// Whether the process was stopped by Ctrl+Z and has been continued since
// the last call: the editor then draws its line again. Only reads and
// clears a flag.
bool ContinuedSinceLastAsked();

}  // namespace powersum::platform
