// How a run ends, where the runtime has neither signals nor a fault the
// program could handle: the run ends by its dialogue's end, a report, or the
// runtime itself (a trap in the WebAssembly code ends it with the runtime's
// own message). Every piece of the ending interface is here, mostly as
// nothing to do.
#include <unistd.h>

#include <cstdint>
#include <string_view>

#include "platform/exit_status.h"
#include "platform/process.h"
#include "platform/reader_gone.h"
#include "platform/termination.h"

namespace powersum::platform {
namespace {

bool report_claimed = false;

}  // namespace

// No signal reaches the program: nothing to hold, nothing under way.
void InstallTerminationHandler(TerminationHandler) {}
void RemoveTerminationHandler() {}
void BeginHeldOutput() {}
void EndHeldOutput() {}
bool TerminationUnderWay() { return false; }
void BlockTerminatingSignals() {}

// No signal to raise: the status a shell gives a run ended by it.
void EndByOwnSignal(int signal) { ExitAtOnce(ExitStatusOfSignal(signal)); }

// No broken-pipe signal: a write to a pipe whose reader has gone fails
// like any other, and is told.
void NoteInheritedPipeSignal() {}
void EndIfReaderGone(int) {}

// No fault handler beyond the runtime's, and no second thread.
void InstallFaultHandler(FaultHandler) {}
void RemoveFaultHandler() {}
void AttachFaultStack() {}
void DetachFaultStack() {}

// One thread: a second claim is an error inside the report.
ReportClaim ClaimFatalReport() {
  if (report_claimed) return ReportClaim::kSameThreadAgain;
  report_claimed = true;
  return ReportClaim::kClaimed;
}

// Never reached with one thread; should it be, the run ends as a failed
// report does.
void WaitForTheEnd() { ExitAtOnce(kExitFatalError); }

bool WriteStandardErrorFromFault(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = write(STDERR_FILENO, bytes.data(), bytes.size());
    if (count <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

void ExitAtOnce(std::uint32_t status) { _exit(static_cast<int>(status)); }

}  // namespace powersum::platform
