#include "frame/report.h"

#include <cstring>
#include <optional>
#include <string>

#include "console/console.h"
#include "frame/program.h"
#include "platform/floating_point_unit.h"
#include "platform/standard_io.h"

namespace powersum {
namespace {

constexpr char kLineFeed[] = "\n";
constexpr char kPeriod = '.';
constexpr std::string_view kLineEnd = "\r\n";

constexpr std::uintptr_t kOutsideImagesBias = 0x1000;

// The fixed texts as a terminal with another character set shows them;
// not ready when terminals are shown the bytes unchanged.
TextForm terminal_form;

const TextForm& FormFor(bool converts_text) {
  return converts_text && terminal_form.Ready() ? terminal_form : TextForm::ShiftJis();
}

// The fault handler composes here: static memory, never the heap.
char fault_message[kMessageLimit];
char fault_report[kReportLimit + kLineEnd.size()];

// The fault's report in `form`, with its line end.
std::string_view ComposeFaultReport(const ExceptionInformation& info, const ReportPlace& place,
                                    std::string_view module_name, const TextForm& form) {
  FixedText message(fault_message, sizeof fault_message);
  const std::string_view class_name = AppendProcessorMessage(message, info, module_name, form);
  FixedText report(fault_report, kReportLimit);
  AppendErrorReport(report, class_name, place, message.View(), form);
  const std::size_t size = report.View().size();
  std::memcpy(fault_report + size, kLineEnd.data(), kLineEnd.size());
  return {fault_report, size + kLineEnd.size()};
}

}  // namespace

ReportPlace PlaceOfErrorAddress(const void* error_address) {
  if (const std::optional<platform::ImageLocation> location =
          platform::LocateInImage(error_address)) {
    return {location->file_name, location->offset};
  }
  return {platform::ProgramFileName(),
          AddressOutsideImages(reinterpret_cast<std::uintptr_t>(error_address))};
}

void AppendErrorReport(FixedText& out, std::string_view class_name, const ReportPlace& place,
                       std::string_view message, const TextForm& form) {
  out.Append(class_name);
  out.Append(form[Text::kReportAfterClassName]);
  out.Append(place.module_name.substr(0, kModuleNameLimit));
  out.Append(form[Text::kReportAfterModuleName]);
  out.AppendAddress(place.address);
  out.Append(form[Text::kReportAfterAddress]);
  out.Append(kLineFeed);
  out.Append(message);
  // The Japanese full stop (81 42) is no period, so such a message gets one.
  if (!message.empty() && message.back() != kPeriod) out.Append({&kPeriod, 1});
}

std::string ComposeErrorReport(std::string_view class_name, std::string_view module_name,
                               std::uintptr_t address, std::string_view message) {
  char buffer[kReportLimit];
  FixedText report(buffer, sizeof buffer);
  AppendErrorReport(report, class_name, {module_name, address}, message, TextForm::ShiftJis());
  return std::string(report.View());
}

std::uintptr_t AddressOutsideImages(std::uintptr_t error_address) {
  return error_address == 0 ? 0 : error_address - kOutsideImagesBias;
}

std::string FormatErrorReport(const Exception& error, const void* error_address) {
  const ReportPlace place = PlaceOfErrorAddress(error_address);
  return ComposeErrorReport(error.ClassName(), place.module_name, place.address, error.Message());
}

void ReportFatalError(const Exception& error, const void* error_address) {
  switch (platform::ClaimFatalReport()) {
    case platform::ReportClaim::kClaimed:
      break;
    case platform::ReportClaim::kSameThreadAgain:
      EndRun(1);  // an error inside the report path: no second report
    case platform::ReportClaim::kOtherThread:
      platform::WaitForTheEnd();  // a fault on another thread is being reported
  }
  ResetFloatingPoint();
  // A code left pending by a statement that the error cut short belongs to
  // that statement, which no check will raise; it must not fail this one.
  DiscardPendingResult();

  char buffer[kReportLimit];
  FixedText report(buffer, sizeof buffer);
  const ReportPlace place = PlaceOfErrorAddress(error_address);
  AppendErrorReport(report, error.ClassName(), place, error.Message(), TextForm::ShiftJis());

  // One output statement, behind everything written before it. On a file or
  // pipe it is written out at once: at the end of the run a failed
  // write-out is ignored, and the report would be lost without a word. A
  // failure is not raised again, since that error's report would only meet
  // the same standard output: the report goes to standard error instead.
  WriteText(report.View());
  WriteLineEnd();
  EndOutputStatement();
  if (PendingResult() != 0 || FlushConsole() != 0) {
    platform::WriteStandardError(report.View());
    platform::WriteStandardError(kLineEnd);
  }
  EndRun(1);
}

void PrepareFaultReport() {
  terminal_form.Prepare(&platform::ConvertForTerminal);
  platform::StandardErrorConvertsText();
  platform::ProgramFileName();
}

// The fault handler. The faulting thread may have stopped anywhere, even
// holding the allocator's lock or inside the C library's stdio, so nothing
// here allocates, locks or converts: the report is composed in static
// memory from texts prepared at start-up. The calls it makes, each safe in
// a signal handler:
//   - ResetFloatingPointUnit: processor instructions only (fninit, fldcw);
//   - LocateInImage, ProgramFileName: reads of tables made at start-up;
//   - WriteOutFromFault, WriteFromFault (the console's buffer and the
//     report to standard output), WriteStandardErrorFromFault: write(2),
//     and poll(2) while a non-blocking descriptor is full;
//   - ExitAtOnce: _exit(2).
// A fault inside it comes back to the signal handler, which finds the
// report claimed by this thread and ends the run at once with status 1.
void ReportProcessorFault(const platform::ProcessorFault& fault) {
  platform::ResetFloatingPointUnit(kStartupControlWord);
  const ExceptionInformation info{fault.status_code, fault.code_address, fault.is_write,
                                  fault.accessed};
  const std::optional<platform::ImageLocation> location =
      platform::LocateInImage(fault.code_address);
  const std::string_view module_name = location ? location->file_name : std::string_view();
  const ReportPlace place = PlaceOfErrorAddress(fault.code_address);

  // What the console holds first, then the report: both on standard output
  // when it takes them, else the report on standard error.
  int error = WriteOutFromFault();
  if (error == 0) {
    error =
        WriteFromFault(ComposeFaultReport(info, place, module_name, FormFor(OutputConvertsText())));
  }
  if (error != 0) {
    platform::WriteStandardErrorFromFault(ComposeFaultReport(
        info, place, module_name, FormFor(platform::StandardErrorConvertsText())));
  }
  platform::ExitAtOnce(1);
}

}  // namespace powersum
