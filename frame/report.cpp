#include "frame/report.h"

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <string>

#include "console/console.h"
#include "frame/program.h"

namespace powersum {
namespace {

// The fixed bytes of the template
//   "%sがモジュール %s の %p で発生しました。" LF "%s%s"
constexpr std::string_view kAfterClassName =
    "\x82\xAA\x83\x82\x83\x57\x83\x85\x81\x5B\x83\x8B ";     // "がモジュール "
constexpr std::string_view kAfterModuleName = " \x82\xCC ";  // " の "
constexpr std::string_view kAfterAddress =
    " \x82\xC5\x94\xAD\x90\xB6\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42";  // " で発生しました。"
constexpr char kLineFeed = '\n';
constexpr char kPeriod = '.';

constexpr std::uintptr_t kOutsideImagesBias = 0x1000;

// Set once the first report has begun; a fault or error inside the report
// path then ends the run without a second one.
volatile std::sig_atomic_t report_underway = 0;

}  // namespace

std::string ComposeErrorReport(std::string_view class_name, std::string_view module_name,
                               std::uintptr_t address, std::string_view message,
                               TextSpan* module_name_span) {
  std::string report;
  report.reserve(kReportLimit + 1);
  report += class_name;
  report += kAfterClassName;
  const std::size_t name_start = report.size();
  report += module_name.substr(0, kModuleNameLimit);
  const std::size_t name_end = report.size();
  report += kAfterModuleName;
  report += FormatAddressDigits(address);
  report += kAfterAddress;
  report += kLineFeed;
  report += message;
  // The Japanese full stop (81 42) is no period, so such a message gets one.
  if (!message.empty() && message.back() != kPeriod) report += kPeriod;
  if (report.size() > kReportLimit) report.resize(kReportLimit);
  if (module_name_span != nullptr) {
    module_name_span->start = std::min(name_start, report.size());
    module_name_span->size = std::min(name_end, report.size()) - module_name_span->start;
  }
  return report;
}

std::uintptr_t AddressOutsideImages(std::uintptr_t error_address) {
  return error_address == 0 ? 0 : error_address - kOutsideImagesBias;
}

std::string FormatErrorReport(const Exception& error, const void* error_address,
                              TextSpan* module_name_span) {
  std::string module_name;
  std::uintptr_t address = 0;
  if (std::optional<platform::ImageLocation> location = platform::LocateInImage(error_address)) {
    module_name = std::move(location->file_name);
    address = location->offset;
  } else {
    module_name = platform::ProgramFileName();
    address = AddressOutsideImages(reinterpret_cast<std::uintptr_t>(error_address));
  }
  return ComposeErrorReport(error.ClassName(), module_name, address, error.Message(),
                            module_name_span);
}

void ReportFatalError(const Exception& error, const void* error_address) {
  if (report_underway) EndRun(1);
  report_underway = 1;
  ResetFloatingPoint();

  std::string report;
  TextSpan name;
  try {
    report = FormatErrorReport(error, error_address, &name);
  } catch (...) {
    EndRun(1);  // not even the report's text could be made
  }
  // The module name is the file system's; the rest is the program's text.
  const std::string_view before_name = std::string_view(report).substr(0, name.start);
  const std::string_view module_name = std::string_view(report).substr(name.start, name.size);
  const std::string_view after_name = std::string_view(report).substr(name.start + name.size);

  // One output statement, behind everything written before it. Its failure
  // is not raised again: that error's report would only meet the same
  // standard output. The report goes to standard error instead, so that it
  // is not lost.
  bool written = false;
  try {
    // A code left pending by a statement that a fault cut short belongs to
    // that statement, which will never be checked; it must not fail this one.
    if (PendingResult() != 0) {
      try {
        CheckResult();
      } catch (const Exception&) {
      }
    }
    // A failed write drops the rest of the text, as for any one text.
    WriteText(before_name);
    if (PendingResult() == 0) WriteFileSystemText(module_name);
    if (PendingResult() == 0) WriteText(after_name);
    WriteLineEnd();
    EndOutputStatement();
    if (PendingResult() == 0) {
      CheckResult();
      // On a file or pipe the report would otherwise wait for the end of the
      // run, where a failed write-out is ignored and the report silently lost.
      written = FlushConsole() == 0;
    }
  } catch (...) {
  }
  if (!written) {
    platform::WriteStandardError(before_name);
    platform::WriteStandardError(module_name, platform::TextOrigin::kFileSystem);
    platform::WriteStandardError(after_name);
    platform::WriteStandardError("\r\n");
  }
  EndRun(1);
}

void ReportProcessorFault(const platform::ProcessorFault& fault) {
  // A fault inside the report path: no second report, and no allocation.
  if (report_underway) EndRun(1);
  const ExceptionInformation info{fault.status_code, fault.code_address, fault.is_write,
                                  fault.accessed};
  std::optional<std::string> module_name;
  if (std::optional<platform::ImageLocation> location =
          platform::LocateInImage(fault.code_address)) {
    module_name = platform::MessageModuleName(location->file_name);
  }
  const std::unique_ptr<Exception> error = MapProcessorException(info, module_name);
  ReportFatalError(*error, fault.code_address);
}

}  // namespace powersum
