// The signals of the faults and of the ending, as the fault handler
// (faults.cpp), the ending's primitives (ending_system.cpp) and the whole
// write (whole_write.cpp) share them.
// A faulting instruction raises one of kFaultSignals, which is never a
// request to end the run unless another process sends it.
#pragma once

#include <signal.h>

#include <array>

namespace powersum::platform {

inline constexpr std::array<int, 5> kFaultSignals = {SIGFPE, SIGSEGV, SIGBUS, SIGILL, SIGTRAP};

// The signals that end the run (the ending's requests), as the ending
// found them at its start; empty before.
const sigset_t& RequestSignals();

// A fault's signal that another process sent, handed to the ending as a
// request from the fault handler. Safe in a signal handler.
void ForwardSentFaultSignal(int signal);

// The stall bound of the ending's write-out: a one-shot timer that sends
// the request's signal to the process, armed as the ending begins to write
// out. Only the ending's thread lets the requests through, with their
// default effect, so the timer's signal ends the process by the request.
// Whether it bounds the calling thread's writes (false on every other
// thread, or where the system gave no timer), and its restart after a
// write that took bytes. Safe in a signal handler.
bool StallTimerBoundsThisThread();
void RestartStallTimer();

}  // namespace powersum::platform
