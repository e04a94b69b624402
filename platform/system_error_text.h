// The system's own text for a failed read or write, in English, for the
// program's English lines (one-shot sums, --help, --version).
#pragma once

#include <cstdint>
#include <string>

namespace powersum::platform {

// The English text of the system's error number `error`, as StandardIo
// reports it ("Broken pipe"): one line, without a line end or final full
// stop. A number the system has no text for reads "error N".
std::string SystemErrorText(std::int32_t error);

}  // namespace powersum::platform
