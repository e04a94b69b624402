// The bound on a write that stalls while the process is on its way out: a
// timer that interrupts the writing thread's blocked write(2) or poll(2)
// with EINTR, so that a reader that has stopped reading cannot hold the end
// up for good, while a write that can go on (a pipe with room in its last
// page, a slow reader) is always tried first.
//
// Every thread that may write (the main thread, the fast sum's helper,
// whose fault is reported from it) gets its own timer in ordinary code, as
// it starts; the handlers only arm and stop it. Only that timer's own tick
// counts: a SIGURG from anyone else, or any signal that does not end the
// run, interrupts a call that is then simply made again.
#pragma once

namespace powersum::platform {

// How long a write may go without taking a byte before it is given up.
inline constexpr long kWriteStallMilliseconds = 1000;

// Makes the calling thread's timer, once; ordinary code only (it installs
// the timer's signal handler and creates the timer). False when the system
// gives none: the bound is then kept by a wait for room before each write.
bool PrepareWriteStallTimer();
// Deletes the calling thread's timer, before the thread ends; ordinary code.
void ReleaseWriteStallTimer();

// Starts the bound anew for the calling thread: after a stall of
// kWriteStallMilliseconds, and every quarter of that after, its blocked call
// is interrupted and WriteStallTimedOut() is true. Makes only calls a signal
// handler may make. False when the thread has no timer.
bool ArmWriteStallTimer();
// Stops the timer; the calling thread's calls are left alone again.
void DisarmWriteStallTimer();
// Whether the calling thread's timer has run out since it was last armed.
bool WriteStallTimedOut();

}  // namespace powersum::platform
