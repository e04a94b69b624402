#include "platform/linux/terminal_guard.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "platform/ending_system.h"

namespace powersum::platform {
namespace {

// Read by the handlers; set while a guard lives. The modes are written
// before the descriptor is published, so a handler that sees the
// descriptor sees them whole.
std::atomic<int> guarded_fd{-1};
termios saved_modes{};
struct sigaction previous_stop {};
bool stop_installed = false;
std::atomic<bool> continued{false};
// The editor's modes, to be taken again in ordinary code (after a stop
// that left the run in the background).
termios editing_modes_to_take{};
std::atomic<bool> editing_modes_waiting{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Ctrl+Z (the ends are the ending's, platform/ending.cpp). libedit's
// own signal handling would do this too, but sends the signal on to the
// whole process group (kill(0, …)). Only calls a signal handler may make:
// tcgetattr, tcsetattr, sigaction, sigprocmask, raise.
void OnStop(int) {
  const int saved_errno = errno;
  const int fd = guarded_fd;
  termios editing_modes{};
  const bool editing = fd >= 0 && tcgetattr(fd, &editing_modes) == 0;
  GiveBackTerminalModes();
  struct sigaction guard {};
  sigaction(SIGTSTP, &previous_stop, &guard);
  // Stops here, with the terminal in its own modes; goes on when the
  // process is continued. A signal that ends the run meanwhile (kill %1
  // sends it with SIGCONT) is handled before the modes are taken again.
  sigset_t stop{};
  sigset_t mask{};
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, &mask);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGTSTP, &guard, nullptr);
  // Set here only while the terminal is the run's own again (fg): set from
  // the background, the modes would stop the run once more, inside this
  // handler, before the ending could take a request sent with the continue.
  if (editing && TerminalOfAnotherJob(fd)) {
    editing_modes_to_take = editing_modes;
    editing_modes_waiting = true;
  } else if (editing) {
    tcsetattr(fd, TCSANOW, &editing_modes);
  }
  // Whatever the shell drew meanwhile, the line is drawn again.
  continued = true;
  errno = saved_errno;
}

}  // namespace

TerminalModeGuard::TerminalModeGuard(int fd) {
  continued = false;
  if (tcgetattr(fd, &saved_modes) == 0) guarded_fd = fd;
  struct sigaction guard {};
  guard.sa_handler = &OnStop;
  guard.sa_flags = SA_RESTART;
  sigemptyset(&guard.sa_mask);
  stop_installed = false;
  if (sigaction(SIGTSTP, nullptr, &previous_stop) != 0) return;
  if (previous_stop.sa_handler == SIG_IGN) return;  // ignored stays ignored
  stop_installed = sigaction(SIGTSTP, &guard, nullptr) == 0;
}

TerminalModeGuard::~TerminalModeGuard() {
  if (stop_installed) sigaction(SIGTSTP, &previous_stop, nullptr);
  guarded_fd = -1;
}

void GiveBackTerminalModes() {
  const int saved_errno = errno;
  if (const int fd = guarded_fd; fd >= 0 && !TerminalOfAnotherJob(fd)) {
    tcsetattr(fd, TCSANOW, &saved_modes);
  }
  errno = saved_errno;
}

bool TerminalOfAnotherJob(int fd) {
  const pid_t group = tcgetpgrp(fd);
  return group > 0 && group != getpgrp();
}

bool ContinuedSinceLastAsked() { return continued.exchange(false); }

void TakeEditingModesAgain() {
  const int fd = guarded_fd;
  if (fd < 0 || !editing_modes_waiting) return;
  WaitForTheTerminal(fd, TerminalUse::kSetModes);
  editing_modes_waiting = false;
  tcsetattr(fd, TCSANOW, &editing_modes_to_take);
}

namespace {

// The signal that stops a background job for `use`, or 0 where nothing
// would stop it: the terminal lets background writes through, the signal
// is ignored or blocked, or the job is an orphan (its stop would be
// dropped, and the call fail). The job counts as an orphan unless the
// parent is in another job of the same session, as a shell is.
int StopSignalFor(int fd, TerminalUse use) {
  if (use == TerminalUse::kWrite) {
    termios modes{};
    if (tcgetattr(fd, &modes) != 0 || (modes.c_lflag & TOSTOP) == 0) return 0;
  }
  const int signal = use == TerminalUse::kRead ? SIGTTIN : SIGTTOU;
  struct sigaction action {};
  sigset_t blocked;
  if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) return 0;
  if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, signal) == 1) {
    return 0;
  }
  const pid_t parent = getppid();
  const pid_t parent_group = getpgid(parent);
  const bool orphan = parent_group <= 0 || parent_group == getpgrp() || getsid(parent) != getsid(0);
  return orphan ? 0 : signal;
}

}  // namespace

void WaitForTheTerminal(int fd, TerminalUse use) {
  while (TerminalOfAnotherJob(fd)) {
    AskEndingFirst();
    if (!TerminalOfAnotherJob(fd)) return;
    const int stop = StopSignalFor(fd, use);
    if (stop == 0) return;
    kill(0, stop);
  }
}

}  // namespace powersum::platform
