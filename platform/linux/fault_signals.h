// The signals of the faults and of the ending, as the fault handler
// (faults.cpp) and the ending's primitives (ending_system.cpp) share them.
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

}  // namespace powersum::platform
