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

// What the run is about to do with a terminal that another job may hold.
enum class TerminalUse {
  kRead,      // the system stops a background reader
  kWrite,     // ... a background writer, where the terminal says so (tostop)
  kSetModes,  // ... a background job that sets the terminal's modes
};

// Before `use` of the terminal on `fd`, in ordinary code: while another job
// holds it, the requests to end the run sent meanwhile are taken first
// (the ending gives a standard stream up for one), and where the system
// would stop the run inside the call, the run stops here instead, so that
// after it goes on nothing is done before they are taken again. A stop
// inside the call would be followed by the call itself, made again by the
// system before the ending could take a request sent meanwhile (kill %1
// sends it with SIGCONT).
void WaitForTheTerminal(int fd, TerminalUse use);

// The editor's modes, taken again after a stop where the run had its
// terminal back by the time it went on; after a stop that left the run in
// the background, here, in ordinary code, once the terminal is its own.
void TakeEditingModesAgain();

// Whether the process was stopped by Ctrl+Z and has been continued since
// the last call: the editor then draws its line again. Only reads and
// clears a flag.
bool ContinuedSinceLastAsked();

}  // namespace powersum::platform
