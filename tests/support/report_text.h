// The fatal report's text as a string, for comparing with expected bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "frame/report.h"

namespace powersum::testing {

// The report of `error` raised at `error_address`, as FormatErrorReport
// composes it.
inline std::string ReportText(const Exception& error, const void* error_address) {
  char buffer[kReportLimit];
  BoundedText report(buffer, sizeof buffer);
  FormatErrorReport(error, error_address, report);
  return std::string(report.View());
}

// The report composed from its parts, byte for byte; `address` is the error
// address as the report shows it (an offset into the module's image).
inline std::string ComposeErrorReport(std::string_view class_name, std::string_view module_name,
                                      std::uintptr_t address, std::string_view message) {
  char buffer[kReportLimit];
  BoundedText report(buffer, sizeof buffer);
  AppendErrorReport(report, class_name, {module_name, address}, message, TextForm::ShiftJis());
  return std::string(report.View());
}

}  // namespace powersum::testing
