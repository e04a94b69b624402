// The fatal error report: two lines on standard output, then the end of the
// run with exit status 1.
#pragma once

#include <string>

#include "frame/errors.h"

namespace powersum {

// The report text: class name, module, address, a line feed, the message,
// and a period when the message does not end in one. Writes nothing.
std::string FormatErrorReport(const Exception& error, const void* error_address);

// Writes the report as one output statement and ends the run with status 1.
[[noreturn]] void ReportFatalError(const Exception& error, const void* error_address);

}  // namespace powersum
