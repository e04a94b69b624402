// The fatal error report: two lines on standard output, then the end of the
// run with exit status 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "platform/process.h"

namespace powersum {

// The longest report, and the longest module name in it, in bytes; longer
// texts are cut there.
inline constexpr std::size_t kReportLimit = 1023;
inline constexpr std::size_t kModuleNameLimit = 260;

// Where the module name stands in a report: bytes of the file system among
// the program's own texts, which a terminal shows differently.
struct TextSpan {
  std::size_t start = 0;
  std::size_t size = 0;
};

// The report text: class name, module, address, a line feed, the message,
// and a period when the message does not end in one. Writes nothing.
std::string FormatErrorReport(const Exception& error, const void* error_address,
                              TextSpan* module_name_span = nullptr);

// The report composed from its parts, byte for byte; `address` is the error
// address as the report shows it (an offset into the module's image).
std::string ComposeErrorReport(std::string_view class_name, std::string_view module_name,
                               std::uintptr_t address, std::string_view message,
                               TextSpan* module_name_span = nullptr);

// How an error address that lies in no loaded image is shown: 4 KiB below
// it, except that 0 stays 0.
std::uintptr_t AddressOutsideImages(std::uintptr_t error_address);

// Writes the report as one output statement and ends the run with status 1.
// If standard output cannot take it, the report goes to standard error
// instead. At most one report is made in a run.
[[noreturn]] void ReportFatalError(const Exception& error, const void* error_address);

// The top-level handler of processor faults: maps the fault to its error
// object and reports it, with the faulting instruction as error address.
[[noreturn]] void ReportProcessorFault(const platform::ProcessorFault& fault);

}  // namespace powersum
