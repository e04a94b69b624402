// A request to end the run, sent to the test's own process as another
// process sends it, at an exact moment: it returns once the ending has
// taken the request (or never, where the ending then ends the run).
#pragma once

#include <signal.h>
#include <unistd.h>

#include "platform/ending_system.h"

namespace powersum::testing {

inline void RequestEnd(int signal) {
  kill(getpid(), signal);
  platform::AskEndingFirst();
}

}  // namespace powersum::testing
