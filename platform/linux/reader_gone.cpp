#include "platform/reader_gone.h"

#include <errno.h>
#include <signal.h>

#include "platform/linux/errno_codes.h"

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
  // failed write: its default action back, and let through should the
  // parent have blocked it.
  signal(SIGPIPE, SIG_DFL);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
  raise(SIGPIPE);
}

}  // namespace powersum::platform
