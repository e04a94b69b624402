// Bytes of unknown origin (a command-line argument) made fit for a line of
// a message: printable ASCII stays as it is, anything else is spelt out, so
// that a control byte can neither break the line nor reach a terminal, and
// a byte of another character set is shown rather than garbled.
#pragma once

#include <string>
#include <string_view>

namespace powersum {

// Tab, LF and CR as \t, \n and \r, the backslash as \\, every other byte
// outside 0x20-0x7E as \xHH (two lowercase hexadecimal digits); the rest
// unchanged. The result is printable ASCII. Pure.
std::string EscapeBytes(std::string_view bytes);

}  // namespace powersum
