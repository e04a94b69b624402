// The end of the process: one way out, whatever ends the run.
#include <unistd.h>

#include <cstdint>

#include "platform/ending.h"
#include "platform/linux/terminal_guard.h"

namespace powersum::platform {

void WaitForTheEnd() {
  for (;;) pause();
}

void ExitAtOnce(std::uint32_t status) {
  // No static destructors or atexit handlers: the run has said all it has
  // to say, and this may be reached from a fault handler. The terminal is
  // left as the program found it, whatever ends the run.
  GiveBackTerminalModes();
  _exit(static_cast<int>(status));
}

// Linux has no library clean-up that an orderly end would run and a fault
// must skip, so the ordinary end is the same as the one at once.
void ExitProcess(std::uint32_t status) { ExitAtOnce(status); }

}  // namespace powersum::platform
