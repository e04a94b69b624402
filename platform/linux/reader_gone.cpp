#include "platform/reader_gone.h"

#include <errno.h>
#include <signal.h>

#include "platform/linux/errno_codes.h"
#include "platform/termination.h"

namespace powersum::platform {
namespace {

bool inherited_default_action = false;

}  // namespace

void NoteInheritedPipeSignal() {
  struct sigaction inherited {};
  inherited_default_action =
      sigaction(SIGPIPE, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_DFL;
}

void EndIfReaderGone(int error) {
  if (!inherited_default_action || ErrnoOfResultCode(error) != EPIPE) return;
  // The program ignores the signal for the dialogue's sake, which reports a
  // failed write: the ending gives the signal its default action back, lets
  // it through should the parent have blocked it, and ends the run by it.
  EndByOwnSignal(SIGPIPE);
}

}  // namespace powersum::platform
