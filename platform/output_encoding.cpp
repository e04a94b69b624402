#include "platform/output_encoding.h"

namespace powersum::platform {
namespace {

OutputEncoding selected = OutputEncoding::kShiftJis;

}  // namespace

void SelectOutputEncoding(OutputEncoding encoding) { selected = encoding; }

OutputEncoding SelectedOutputEncoding() { return selected; }

#ifdef _WIN32
// Windows converts with the system's own functions, which need nothing
// opened beforehand.
EncodingProblem PrepareOutputEncoding() {
  return CanWriteEncoding(selected) ? EncodingProblem::kNone : EncodingProblem::kNoConverter;
}
#endif

}  // namespace powersum::platform
