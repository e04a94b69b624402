#include "platform/linux/terminal_guard.h"

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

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
  if (editing) tcsetattr(fd, TCSANOW, &editing_modes);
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

}  // namespace powersum::platform
