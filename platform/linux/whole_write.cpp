#include "platform/linux/whole_write.h"

#include <errno.h>
#include <poll.h>

#include "platform/linux/write_stall_timer.h"
#include "platform/termination.h"

namespace powersum::platform {
namespace {

bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Whether a stall now has its bound, and whether the timer keeps it by
// interrupting the blocked call. Should the system give no timer, a wait of
// the same length for room comes before each write instead (a pipe with
// room in its last page but no free page says it has none).
struct StallBound {
  bool bounded = false;
  bool timer = false;
};

StallBound StartBound(Stall stall) {
  StallBound bound;
  bound.bounded = stall == Stall::kBounded || TerminationUnderWay();
  if (bound.bounded) bound.timer = ArmWriteStallTimer();
  return bound;
}

bool Waited(int fd, int milliseconds) {
  pollfd wait_for{fd, POLLOUT, 0};
  return poll(&wait_for, 1, milliseconds) > 0;
}

}  // namespace

int WriteWhole(WriteCall write, int fd, const std::uint8_t* bytes, std::size_t size, Stall stall) {
  StallBound bound;
  int result = 0;
  while (size > 0) {
    // Anew after every byte taken: only a stall counts, not a slow reader.
    if (!bound.bounded) bound = StartBound(stall);
    if (bound.bounded && !bound.timer && !Waited(fd, kWriteStallMilliseconds)) {
      result = EAGAIN;
      break;
    }
    const ssize_t written = write(fd, bytes, size);
    const int error = errno;
    if (written > 0) {
      bytes += written;
      size -= static_cast<std::size_t>(written);
      if (bound.bounded) bound = StartBound(stall);
      continue;
    }
    // A write that takes nothing would loop for ever; no device should
    // answer so, but if one does it is an I/O failure.
    if (written == 0) {
      result = EIO;
      break;
    }
    if (error != EINTR && !IsWouldBlock(error)) {
      result = error;
      break;
    }
    if (bound.bounded && bound.timer && WriteStallTimedOut()) {
      result = EAGAIN;
      break;
    }
    if (IsWouldBlock(error)) {
      // A descriptor left non-blocking by whoever handed it over, full for
      // now: no failure of the stream. Waits until it takes bytes again (an
      // interruption by the timer ends the wait as well).
      pollfd wait_for{fd, POLLOUT, 0};
      if (poll(&wait_for, 1, -1) < 0 && errno != EINTR) {
        result = errno;
        break;
      }
      if (bound.bounded && bound.timer && WriteStallTimedOut()) {
        result = EAGAIN;
        break;
      }
    }
  }
  if (bound.timer) DisarmWriteStallTimer();
  return result;
}

}  // namespace powersum::platform
