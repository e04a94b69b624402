/*
 * Turns the outcome of a claim into an exit, a wait or a return.
 */
#include "platform/exit_status.h"
#include "platform/process.h"

namespace powersum::platform {

void ClaimFatalReportOrStop() {
  switch (ClaimFatalReport()) {
    case ReportClaim::kSameThreadAgain:
      // Never returns, so control cannot fall into the wait below.
      ExitAtOnce(kExitFatalError);
    case ReportClaim::kOtherThread:
      WaitForTheEnd();
    case ReportClaim::kClaimed:
      break;
  }
}

}  // namespace powersum::platform
