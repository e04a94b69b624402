// Terminating signals on Windows: the console's interrupt is left to the
// system (the program installs no handler of its own), so there is nothing
// to hold back; and Windows reports a pipe whose reader has gone as a
// failed write by itself.
#include "platform/termination.h"

#include <csignal>

#include "platform/exit_status.h"
#include "platform/process.h"

namespace powersum::platform {

void InstallTerminationHandler(TerminationHandler) {}
void RemoveTerminationHandler() {}
void BeginHeldOutput() {}
void EndHeldOutput() {}
bool TerminationUnderWay() { return false; }
void BlockTerminatingSignals() {}

void EndByOwnSignal(int signal) {
  std::raise(signal);
  ExitAtOnce(ExitStatusOfSignal(signal));
}

}  // namespace powersum::platform
