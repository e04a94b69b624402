#include "platform/linux/terminal_guard.h"

#include <errno.h>
#include <signal.h>
#include <termios.h>

#include <array>
#include <atomic>
#include <cstddef>

namespace powersum::platform {
namespace {

// Every signal that ends the run (the termination handler's list), and
// Ctrl+Z. libedit's own signal handling would do this too, but sends the
// signal on to the whole process group (kill(0, …)): a SIGTERM meant for
// this program would end the shell script that started it as well.
constexpr std::array<int, 8> kGuardedSignals{SIGINT,  SIGQUIT, SIGTERM, SIGHUP,
                                             SIGALRM, SIGUSR1, SIGUSR2, SIGTSTP};

// Read by the handlers; set while a guard lives. The modes are written
// before the descriptor is published, so a handler that sees the
// descriptor sees them whole.
std::atomic<int> guarded_fd{-1};
termios saved_modes{};
std::array<struct sigaction, kGuardedSignals.size()> previous{};
std::array<bool, kGuardedSignals.size()> installed{};
std::atomic<bool> continued{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

std::size_t IndexOf(int signal) {
  for (std::size_t i = 0; i < kGuardedSignals.size(); ++i) {
    if (kGuardedSignals[i] == signal) return i;
  }
  return 0;
}

// Only calls a signal handler may make: tcgetattr, tcsetattr, sigaction,
// sigprocmask, raise.
void OnGuardedSignal(int signal) {
  const int saved_errno = errno;
  const int fd = guarded_fd;
  const std::size_t index = IndexOf(signal);
  termios editing_modes{};
  const bool editing = fd >= 0 && tcgetattr(fd, &editing_modes) == 0;
  GiveBackTerminalModes();
  struct sigaction guard {};
  sigaction(signal, &previous[index], &guard);
  if (signal == SIGTSTP) {
    // Stops here, with the terminal in its own modes; goes on when the
    // process is continued.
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
  } else {
    // Delivered by the earlier disposition as this handler returns.
    raise(signal);
  }
  errno = saved_errno;
}

}  // namespace

TerminalModeGuard::TerminalModeGuard(int fd) {
  continued = false;
  if (tcgetattr(fd, &saved_modes) == 0) guarded_fd = fd;
  struct sigaction guard {};
  guard.sa_handler = &OnGuardedSignal;
  guard.sa_flags = SA_RESTART;
  sigemptyset(&guard.sa_mask);
  for (std::size_t i = 0; i < kGuardedSignals.size(); ++i) {
    installed[i] = false;
    if (sigaction(kGuardedSignals[i], nullptr, &previous[i]) != 0) continue;
    if (previous[i].sa_handler == SIG_IGN) continue;  // ignored stays ignored
    installed[i] = sigaction(kGuardedSignals[i], &guard, nullptr) == 0;
  }
}

TerminalModeGuard::~TerminalModeGuard() {
  for (std::size_t i = 0; i < kGuardedSignals.size(); ++i) {
    if (installed[i]) sigaction(kGuardedSignals[i], &previous[i], nullptr);
  }
  guarded_fd = -1;
}

void GiveBackTerminalModes() {
  const int saved_errno = errno;
  if (const int fd = guarded_fd; fd >= 0) tcsetattr(fd, TCSANOW, &saved_modes);
  errno = saved_errno;
}

bool ContinuedSinceLastAsked() { return continued.exchange(false); }

}  // namespace powersum::platform
