// The bound on a write that stalls while the process is on its way out: a
// timer that interrupts the writing thread's blocked write(2) or poll(2)
// with EINTR, so that a reader that has stopped reading cannot hold the end
// up for good, while a write that can go on (a pipe with room in its last
// page, a slow reader) is always tried first.
#pragma once

namespace powersum::platform {

// How long a write may go without taking a byte before it is given up.
inline constexpr long kWriteStallMilliseconds = 1000;

// Starts the bound anew for the calling thread: after a stall of
// kWriteStallMilliseconds, and every quarter of that after, its blocked call
// is interrupted and WriteStallTimedOut() is true. Makes only calls a signal
// handler may make; the first call of a thread sets the timer up (timer_create
// with a signal notification is a bare system call in the C library). False
// when the system gives no timer.
bool ArmWriteStallTimer();
// Stops the timer; the calling thread's calls are left alone again.
void DisarmWriteStallTimer();
// Whether the timer has run out since it was last armed.
bool WriteStallTimedOut();

}  // namespace powersum::platform
