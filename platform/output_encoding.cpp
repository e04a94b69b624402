#include "platform/output_encoding.h"

namespace powersum::platform {
namespace {

OutputEncoding selected = OutputEncoding::kShiftJis;

}  // namespace

void SelectOutputEncoding(OutputEncoding encoding) { selected = encoding; }

OutputEncoding SelectedOutputEncoding() { return selected; }

}  // namespace powersum::platform
