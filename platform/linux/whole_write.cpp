#include "platform/linux/whole_write.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "platform/ending_system.h"
#include "platform/linux/ending_signals.h"
#include "platform/linux/errno_codes.h"
#include "platform/linux/terminal_guard.h"

namespace powersum::platform {
namespace {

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
    // A write to a terminal waits for room first, so that the write itself
    // takes bytes at once. A stop (Ctrl+Z) inside a write that has taken
    // nothing is followed by that write again, made by the system itself
    // after the continue, before the ending could take a request sent
    // with it (kill %1): its bytes would reach a terminal the shell holds
    // by then. A wait for room is made again too, but writes nothing, and
    // the terminal is asked for after it.
    if (waited && terminal) {
      HasRoom(fd, -1);
      WaitForTheTerminal(fd, TerminalUse::kWrite);
    }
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
