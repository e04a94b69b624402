#include "platform/linux/streams/whole_write.h"

#include <errno.h>
#include <poll.h>

#include <array>
#include <atomic>

#include "platform/linux/streams/write_stall_timer.h"
#include "platform/termination.h"

namespace powersum::platform {
namespace {

bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// The descriptors given up, by number (the standard ones and any a test
// hands in; one beyond the table is never given up).
std::array<std::atomic<bool>, 1024> given_up{};
static_assert(std::atomic<bool>::is_always_lock_free);

bool GivenUp(int fd) {
  return fd >= 0 && static_cast<std::size_t>(fd) < given_up.size() &&
         given_up[static_cast<std::size_t>(fd)];
}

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

void GiveUpStream(int fd) {
  if (fd >= 0 && static_cast<std::size_t>(fd) < given_up.size())
    given_up[static_cast<std::size_t>(fd)] = true;
}

int WriteWhole(WriteCall write, int fd, const std::uint8_t* bytes, std::size_t size, Stall stall) {
  if (size > 0 && GivenUp(fd)) return EAGAIN;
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
  if (result == EAGAIN) GiveUpStream(fd);
  return result;
}

}  // namespace powersum::platform
