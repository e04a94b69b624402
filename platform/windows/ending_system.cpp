// The ending's primitives on Windows. For now the console's interrupt is
// left to the system: no ending thread starts, so a request keeps its
// default effect and the model's thread never runs.
#include "platform/ending_system.h"

#include <windows.h>

#include "platform/ending.h"

namespace powersum::platform {

namespace ending_system {

bool StartThread(void (*)()) { return false; }
Event NextEvent(bool) { return {}; }
void Wake() {}
void LeaveJobControl() {}
void GiveTerminalBack() {}
void LetRequestsEndAtOnce() {}

// As the system ends a process on Ctrl+C.
void EndBy(Request) { ExitAtOnce(STATUS_CONTROL_C_EXIT); }

}  // namespace ending_system

// Windows reports a pipe whose reader has gone as a failed write by itself.
void MakeBrokenPipeAFailedWrite() {}

}  // namespace powersum::platform
