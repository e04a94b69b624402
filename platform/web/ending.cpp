// The ending's primitives where the runtime has neither signals nor a fault
// the program could handle: no ending thread starts, so the model's thread
// never runs, and the run ends by its dialogue's end, a report, or the
// runtime itself (a trap in the WebAssembly code ends it with the runtime's
// own message). Everything of the ending the platform gives is here.
#include "platform/ending.h"

#include <unistd.h>

#include <cstdint>
#include <string_view>

#include "platform/ending_system.h"
#include "platform/exit_status.h"
#include "platform/process.h"

namespace powersum::platform {

namespace ending_system {

// One thread.
std::uintptr_t ThisThread() { return 1; }
bool StartThread(void (*)()) { return false; }
Event NextEvent(bool) { return {}; }
void Wake() {}
bool LeaveJobControl() { return false; }
void GiveTerminalBack() {}
void LetRequestsEndAtOnce(Request) {}

// No signal to raise: the status a shell gives a run ended by it.
void EndBy(Request request) { ExitAtOnce(ExitStatusOfSignal(request)); }

}  // namespace ending_system

// No broken-pipe signal: a write to a pipe whose reader has gone fails
// like any other.
void MakeBrokenPipeAFailedWrite() {}

// No fault handler beyond the runtime's, and no second thread.
void InstallFaultHandler(FaultHandler) {}
void RemoveFaultHandler() {}
void AttachFaultStack() {}
void DetachFaultStack() {}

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
