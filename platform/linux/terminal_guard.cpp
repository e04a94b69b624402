#include "platform/linux/terminal_guard.h"

#include <errno.h>
#include <signal.h>
#include <termios.h>

#include <array>
#include <cstddef>

namespace powersum::platform {
namespace {

// libedit's own signal handling would do this too, but sends the signal on
// to the whole process group (kill(0, …)): a SIGTERM meant for this program
// would end the shell script that started it as well.
constexpr std::array<int, 5> kGuardedSignals{SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};

// Read by the handler; set while a guard lives.
int guarded_fd = -1;
termios saved_modes{};
bool modes_saved = false;
std::array<struct sigaction, kGuardedSignals.size()> previous{};
std::array<bool, kGuardedSignals.size()> installed{};

std::size_t IndexOf(int signal) {
  for (std::size_t i = 0; i < kGuardedSignals.size(); ++i) {
    if (kGuardedSignals[i] == signal) return i;
  }
  return 0;
}

// Only calls a signal handler may make: tcgetattr, tcsetattr, sigaction,
// sigprocmask, raise.
void GiveBackModes(int signal) {
  const int saved_errno = errno;
  const std::size_t index = IndexOf(signal);
  termios editing_modes{};
  const bool editing = tcgetattr(guarded_fd, &editing_modes) == 0;
  if (modes_saved) tcsetattr(guarded_fd, TCSANOW, &saved_modes);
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
    if (editing) tcsetattr(guarded_fd, TCSANOW, &editing_modes);
  } else {
    // Delivered by the earlier disposition as this handler returns.
    raise(signal);
  }
  errno = saved_errno;
}

}  // namespace

TerminalModeGuard::TerminalModeGuard(int fd) {
  guarded_fd = fd;
  modes_saved = tcgetattr(fd, &saved_modes) == 0;
  struct sigaction guard {};
  guard.sa_handler = &GiveBackModes;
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

}  // namespace powersum::platform
