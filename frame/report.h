// The fatal error report: two lines on standard output, then the end of the
// run with exit status 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "errors/errors.h"
#include "platform/ending.h"
#include "platform/process.h"

namespace powersum {

// The longest report, and the longest module name in it, in bytes; longer
// texts are cut there.
inline constexpr std::size_t kReportLimit = 1023;
inline constexpr std::size_t kModuleNameLimit = 260;

// The module an error address names in the report, and the address as the
// report shows it (an offset into the module's image).
struct ReportPlace {
  std::string_view module_name;
  std::uintptr_t address = 0;
};

// The image holding `error_address`, or else the program itself with the
// address shown 4 KiB below itself. Safe in the fault handler.
ReportPlace PlaceOfErrorAddress(const void* error_address);

// Where the module name stands in a report: bytes of the file system among
// the program's own texts, which a terminal shows differently.
struct TextSpan {
  std::size_t start = 0;
  std::size_t size = 0;
};

// The report composed into `out`, whose capacity should be kReportLimit:
// class name, module, address, a line feed, the message, and a period when
// the message does not end in one; the fixed pieces in `form`, the class
// name, module name and message as given. The one composition of every
// report, the fault handler's included. Returns where the module name
// stands in `out`.
TextSpan AppendErrorReport(BoundedText& out, std::string_view class_name, const ReportPlace& place,
                           std::string_view message, const TextForm& form);

// The report of `error` raised at `error_address`, in Shift_JIS, composed
// into `out` (capacity kReportLimit). Writes nothing and allocates nothing:
// it may report running out of memory. Returns where the module name
// stands in `out`.
TextSpan FormatErrorReport(const Exception& error, const void* error_address, BoundedText& out);

// How an error address that lies in no loaded image is shown: 4 KiB below
// it, except that 0 stays 0.
std::uintptr_t AddressOutsideImages(std::uintptr_t error_address);

// Writes the report as one output statement and ends the run with status 1.
// If standard output cannot take it, the report goes to standard error
// instead. At most one report is made in a run.
[[noreturn]] void ReportFatalError(const Exception& error, const void* error_address);

// The report of a failed write-out of the rest of standard output at the
// end of the run: the same text as a failed write's during the run (an
// EInOutError with the system's error number), on standard error, since
// standard output has just failed. Nothing when a report has been made
// already. Composed in static memory.
void ReportFailedWriteOut(std::int32_t result_code, const void* error_address);

// The end of a run that ran out of memory where the prepared heap error
// cannot be raised (during start-up, before the error support stands, or
// when not even an exception can be allocated): the heap error's report on
// standard error, composed in static memory, then the end of the run with
// status 1.
[[noreturn]] void ReportOutOfMemoryWithoutHeap();

// Prepares, at start-up, what the fault handler's report needs beyond the
// fixed texts: those texts as a terminal on standard output or standard
// error shows them, and the program's file name.
void PrepareFaultReport();

// The fault handler: reports a processor fault on the thread that made it,
// with the faulting instruction as error address, and ends the process
// with status 1.
[[noreturn]] void ReportProcessorFault(const platform::ProcessorFault& fault);

}  // namespace powersum
