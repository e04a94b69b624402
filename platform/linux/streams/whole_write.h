// The one loop that writes a buffer whole on Linux, for the run's output,
// its notices, and the reports of a fault or a signal alike.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace powersum::platform {

using WriteCall = ssize_t (*)(int fd, const void* bytes, std::size_t size);

// When a write that takes nothing for a while is given up.
enum class Stall {
  // Waited for as long as it takes, unless the process is being ended by a
  // signal (TerminationUnderWay): then as for kBounded.
  kWaitedForWhileRunning,
  // Given up after kWriteStallMilliseconds without a byte taken: the
  // process is on its way out (a fault's report, a signal's write-out).
  kBounded,
};

// Writes all `size` bytes with `write`, going on after partial writes,
// interruptions and a full non-blocking descriptor; the write is always
// tried before any wait. Returns 0 or the failure's errno (EAGAIN for a
// stall given up, EIO for a write that takes nothing). Allocates nothing
// and makes only calls a signal handler may make.
//
// A descriptor whose write was given up stays given up: nothing more is
// written to it (every later call returns EAGAIN at once), so what its
// reader gets is always a beginning of the output, cut where the write was
// given up, and never a later part spliced on behind the gap.
int WriteWhole(WriteCall write, int fd, const std::uint8_t* bytes, std::size_t size, Stall stall);

// Gives `fd` up as a stalled write does: nothing more is written to it.
// For the end of a run that may not write there (a terminal that now
// belongs to another job). Safe in a signal handler.
void GiveUpStream(int fd);

}  // namespace powersum::platform
