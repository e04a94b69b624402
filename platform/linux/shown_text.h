// The conversion of the program's Shift_JIS texts for one output descriptor.
#pragma once

#include <memory>

#include "platform/linux/terminal_text.h"

namespace powersum::platform {

// With UTF-8 output selected, the conversion to UTF-8 whatever `fd` is (a
// terminal, a file, a pipe), through the converter PrepareOutputEncoding
// opened; otherwise that of a terminal of another character set
// (TerminalTextFor). Null: the bytes go out unchanged.
std::unique_ptr<TerminalText> ShownTextFor(int fd);

}  // namespace powersum::platform
