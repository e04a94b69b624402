#include "platform/process.h"

namespace powersum::platform {

void ClaimFatalReportOrStop() {
  switch (ClaimFatalReport()) {
    case ReportClaim::kSameThreadAgain:
      ExitAtOnce(1);
    case ReportClaim::kOtherThread:
      WaitForTheEnd();
    case ReportClaim::kClaimed:
      break;
  }
}

}  // namespace powersum::platform
