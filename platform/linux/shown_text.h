// The conversion of the program's Shift_JIS texts for the output
// descriptors: standard output and standard error, opened once at start-up
// and kept to the end of the run, and any other descriptor a test hands in.
#pragma once

#include <memory>

#include "platform/linux/terminal_text.h"

namespace powersum::platform {

// Opens, once and before the first byte is written, the conversions of
// standard output and standard error: with UTF-8 output selected, through
// the converter PrepareOutputEncoding opened, whatever the descriptor is
// (a terminal, a file, a pipe); otherwise that of a terminal of another
// character set (TerminalTextFor, which tells a terminal left unconverted).
void PrepareStandardShownTexts();

// The conversion prepared for descriptor 1 or 2; null when its bytes go
// out unchanged, or before PrepareStandardShownTexts.
TerminalText* StandardShownText(int fd);

// A stream's own conversion for `fd`: for standard output or standard
// error, a state of its own through the prepared converter, so that no
// second converter is opened; for another descriptor, one of its own.
// Null: the bytes go out unchanged.
std::unique_ptr<TerminalText> ShownTextFor(int fd);

}  // namespace powersum::platform
