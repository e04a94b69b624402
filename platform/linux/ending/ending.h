// The parts of the ending (ending.cpp) that the other Linux files meet: the
// fault handler hands on a fault signal sent from outside, and masks the
// terminating signals while it reports.
#pragma once

#include <signal.h>

namespace powersum::platform {

// Every signal whose default ends the process, less those the program
// raises itself or takes as faults: the signals that end the run.
sigset_t TerminatingSignals();

// A terminating signal, or a fault signal that another process sent: the
// ending's event, for the state the run is in.
void OnTerminatingSignal(int signal, siginfo_t* info, void* context);

}  // namespace powersum::platform
