// The terminal's modes kept safe while a line editor has changed them.
#pragma once

namespace powersum::platform {

// For its lifetime, a signal that ends the process (Ctrl+C, SIGTERM,
// SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2) first gives the terminal on
// `fd` back the modes it had when the guard was made, then takes the
// course it would have taken without the guard: the handler the program
// had, or the default. It reaches this process alone. Ctrl+Z gives the
// modes back while the process is stopped and takes the editor's again
// when it continues. Signals the process ignores stay ignored. One guard
// at a time.
class TerminalModeGuard {
 public:
  explicit TerminalModeGuard(int fd);
  ~TerminalModeGuard();
  TerminalModeGuard(const TerminalModeGuard&) = delete;
  TerminalModeGuard& operator=(const TerminalModeGuard&) = delete;
};

// Gives the guarded terminal back its modes, if a guard lives: for the
// ends that are no signal of the list above (a processor fault, an exit
// from anywhere). Only calls a signal handler may make.
void GiveBackTerminalModes();

// Whether the process was stopped by Ctrl+Z and has been continued since
// the last call: the editor then draws its line again. Only reads and
// clears a flag.
bool ContinuedSinceLastAsked();

}  // namespace powersum::platform
