// The one loop that writes a buffer whole on a POSIX system, for the run's
// output, its notices, the ending's write-out and a fault's report alike.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace powersum::platform {

using WriteCall = ssize_t (*)(int fd, const void* bytes, std::size_t size);

// How long a bounded write may go without taking a byte before it is given
// up.
inline constexpr int kWriteStallMilliseconds = 1000;

// When a write that takes nothing for a while is given up.
enum class Stall {
  // Waited for as long as it takes, as the dialogue writes (the ending
  // watches such a write while a request waits for its statement). A
  // terminal that another job holds stops the run before the write, as
  // the system would stop it inside, and the ending takes the requests
  // sent meanwhile before the write goes on.
  kWaited,
  // Given up after kWriteStallMilliseconds without progress: a fault's
  // report waits that long for room before each write (the caller then
  // writes nothing more there); the ending's write-out is tried at once,
  // and its stall timer ends the process (ending_signals.h).
  kBounded,
};

// Writes all `size` bytes with `write`, going on after partial writes,
// interruptions and a full non-blocking descriptor. Returns 0 or the
// failure's errno (EAGAIN for a stall given up, EIO for a write that takes
// nothing). kBounded allocates nothing and makes only calls a signal
// handler may make. `terminal`: `fd` may be a terminal (kWaited only).
int WriteWhole(WriteCall write, int fd, const std::uint8_t* bytes, std::size_t size, Stall stall,
               bool terminal = false);

}  // namespace powersum::platform
