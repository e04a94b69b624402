#include "platform/linux/whole_write.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "platform/ending_system.h"
#include "platform/linux/ending_signals.h"
#include "platform/linux/errno_codes.h"
#include "platform/linux/terminal_guard.h"

namespace powersum::platform {
namespace {

// Whether a write to `fd`, a terminal of another job, would stop the run:
// the terminal stops background writes, the stop is neither ignored nor
// blocked, and the job is no orphan (its stop would be dropped, and the
// write fail). The job counts as an orphan unless the parent is in another
// job of the same session, as a shell is.
bool WriteWouldStop(int fd) {
  termios modes{};
  if (tcgetattr(fd, &modes) != 0 || (modes.c_lflag & TOSTOP) == 0) return false;
  struct sigaction action {};
  sigset_t blocked;
  if (sigaction(SIGTTOU, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) return false;
  if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, SIGTTOU) == 1) {
    return false;
  }
  const pid_t parent = getppid();
  const pid_t parent_group = getpgid(parent);
  return parent_group > 0 && parent_group != getpgrp() && getsid(parent) == getsid(0);
}

// Before a write to a terminal: while another job holds it, the requests
// sent meanwhile are taken first (the ending gives the stream up for one),
// and where the system would stop the run inside the write, it stops here
// instead, so that after it goes on nothing is written before they are
// taken again. A stop inside the write would be followed by the write
// itself, made again by the system before the ending could take a request
// sent meanwhile (kill %1 sends it with SIGCONT).
void WaitForTheTerminal(int fd) {
  while (TerminalOfAnotherJob(fd)) {
    AskEndingFirst();
    if (!TerminalOfAnotherJob(fd) || !WriteWouldStop(fd)) return;
    kill(0, SIGTTOU);
  }
}

bool HasRoom(int fd, int milliseconds) {
  pollfd wait_for{fd, POLLOUT, 0};
  for (;;) {
    const int ready = poll(&wait_for, 1, milliseconds);
    if (ready >= 0 || errno != EINTR) return ready > 0;
  }
}

}  // namespace

int WriteWhole(WriteCall write, int fd, const std::uint8_t* bytes, std::size_t size, Stall stall,
               bool terminal) {
  const bool waited = stall == Stall::kWaited;
  const bool timer = !waited && StallTimerBoundsThisThread();
  if (waited && size > 0) NoteWriteBegins();
  int result = 0;
  while (size > 0) {
    if (waited && terminal) WaitForTheTerminal(fd);
    // A bounded write outside the ending's thread (a fault's report) waits
    // for room first: a write to a pipe of no more than a page then takes
    // bytes at once. The ending's own write-out is tried first, under its
    // stall timer.
    if (!waited && !timer && !HasRoom(fd, kWriteStallMilliseconds)) {
      result = EAGAIN;
      break;
    }
    const ssize_t written = write(fd, bytes, size);
    const int error = errno;
    if (written > 0) {
      bytes += written;
      size -= static_cast<std::size_t>(written);
      if (waited) NoteWriteTook();
      if (timer) RestartStallTimer();
      continue;
    }
    // A write that takes nothing would loop for ever; no device should
    // answer so, but if one does it is an I/O failure.
    if (written == 0) {
      result = EIO;
      break;
    }
    if (error == EINTR) continue;
    if (!IsWouldBlock(error)) {
      result = error;
      break;
    }
    // A descriptor left non-blocking by whoever handed it over, full for
    // now: no failure of the stream. Waits until it takes bytes again.
    if (!HasRoom(fd, waited ? -1 : kWriteStallMilliseconds)) {
      result = waited ? errno : EAGAIN;
      break;
    }
  }
  if (waited) NoteWriteEnds();
  return result;
}

}  // namespace powersum::platform
