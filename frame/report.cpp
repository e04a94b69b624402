#include "frame/report.h"

#include <cstring>
#include <optional>
#include <string>

#include "console/console.h"
#include "frame/program.h"
#include "platform/exit_status.h"
#include "platform/floating_point_unit.h"

namespace powersum {
namespace {

constexpr char kLineFeed[] = "\n";
constexpr char kPeriod = '.';
constexpr std::string_view kLineEnd = "\r\n";

constexpr std::uintptr_t kOutsideImagesBias = 0x1000;

// The fixed texts as a terminal on standard output and on standard error
// shows them (unchanged where the stream is no terminal of another
// character set), made at start-up.
TextForm output_form;
TextForm error_form;

template <platform::StandardStream stream>
bool ToTerminalForm(std::string_view text, std::string& shown) {
  // Four bytes for every byte of Shift_JIS is the most any set takes.
  shown.resize(text.size() * 4);
  shown.resize(platform::TerminalForm(stream, text, shown.data(), shown.size()));
  return true;
}

const TextForm& Ready(const TextForm& form) { return form.Ready() ? form : TextForm::ShiftJis(); }

// The fault handler composes here: static memory, never the heap.
char fault_message[kMessageLimit];
char fault_report[kReportLimit + kLineEnd.size()];

// The fault's report in `form`, with its line end.
std::string_view ComposeFaultReport(const ExceptionInformation& info, const ReportPlace& place,
                                    std::string_view module_name, const TextForm& form) {
  BoundedText message(fault_message, sizeof fault_message);
  const std::string_view class_name = AppendProcessorMessage(message, info, module_name, form);
  BoundedText report(fault_report, kReportLimit);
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

TextSpan AppendErrorReport(BoundedText& out, std::string_view class_name, const ReportPlace& place,
                           std::string_view message, const TextForm& form) {
  out.Append(class_name);
  out.Append(form[Text::kReportAfterClassName]);
  TextSpan module_name{out.View().size(), 0};
  out.Append(place.module_name.substr(0, kModuleNameLimit));
  module_name.size = out.View().size() - module_name.start;
  out.Append(form[Text::kReportAfterModuleName]);
  out.AppendAddress(place.address);
  out.Append(form[Text::kReportAfterAddress]);
  out.Append(kLineFeed);
  out.Append(message);
  // The Japanese full stop (81 42) is no period, so such a message gets one.
  if (!message.empty() && message.back() != kPeriod) out.Append({&kPeriod, 1});
  return module_name;
}

std::string ComposeErrorReport(std::string_view class_name, std::string_view module_name,
                               std::uintptr_t address, std::string_view message,
                               TextSpan* module_name_span) {
  char buffer[kReportLimit];
  BoundedText report(buffer, sizeof buffer);
  const TextSpan span =
      AppendErrorReport(report, class_name, {module_name, address}, message, TextForm::ShiftJis());
  if (module_name_span != nullptr) *module_name_span = span;
  return std::string(report.View());
}

std::uintptr_t AddressOutsideImages(std::uintptr_t error_address) {
  return error_address == 0 ? 0 : error_address - kOutsideImagesBias;
}

std::string FormatErrorReport(const Exception& error, const void* error_address,
                              TextSpan* module_name_span) {
  const ReportPlace place = PlaceOfErrorAddress(error_address);
  return ComposeErrorReport(error.ClassName(), place.module_name, place.address, error.Message(),
                            module_name_span);
}

void ReportFatalError(const Exception& error, const void* error_address) {
  switch (platform::ClaimFatalReport()) {
    case platform::ReportClaim::kClaimed:
      break;
    case platform::ReportClaim::kSameThreadAgain:
      EndRun(platform::kExitFatalError);  // an error inside the report path: no second report
    case platform::ReportClaim::kOtherThread:
      platform::WaitForTheEnd();  // a fault on another thread is being reported
  }
  ResetFloatingPoint();
  // A code left pending by a statement that the error cut short belongs to
  // that statement, which no check will raise; it must not fail this one.
  DiscardPendingResult();

  char buffer[kReportLimit];
  BoundedText report(buffer, sizeof buffer);
  const TextSpan name =
      AppendErrorReport(report, error.ClassName(), PlaceOfErrorAddress(error_address),
                        error.Message(), TextForm::ShiftJis());
  // The module name is the file system's; the rest is the program's text.
  const std::string_view before_name = report.View().substr(0, name.start);
  const std::string_view module_name = report.View().substr(name.start, name.size);
  const std::string_view after_name = report.View().substr(name.start + name.size);

  // One output statement, behind everything written before it; a failed
  // write drops the rest of the text, as for any one text. On a file or
  // pipe it is written out at once: at the end of the run a failed
  // write-out is ignored, and the report would be lost without a word. A
  // failure is not raised again, since that error's report would only meet
  // the same standard output: the report goes to standard error instead.
  WriteText(before_name);
  if (PendingResult() == 0) WriteFileSystemText(module_name);
  if (PendingResult() == 0) WriteText(after_name);
  WriteLineEnd();
  EndOutputStatement();
  if (PendingResult() != 0 || FlushConsole() != 0) {
    platform::WriteStandardError(before_name);
    platform::WriteStandardError(module_name, platform::TextOrigin::kFileSystem);
    platform::WriteStandardError(after_name);
    platform::WriteStandardError(kLineEnd);
  }
  EndRun(platform::kExitFatalError);
}

void PrepareFaultReport() {
  output_form.Prepare(&ToTerminalForm<platform::StandardStream::kOutput>);
  error_form.Prepare(&ToTerminalForm<platform::StandardStream::kError>);
  platform::ProgramFileName();
}

// The fault handler. The faulting thread may have stopped anywhere, even
// holding the allocator's lock or inside the C library's stdio, so nothing
// here allocates, locks or converts: the report is composed in static
// memory from texts prepared at start-up. The calls it makes, each safe in
// a signal handler:
//   - ResetFloatingPointUnit: processor instructions only (fninit, fldcw);
//   - LocateInImage, ProgramFileName: reads of tables made at start-up;
//   - WriteOutFromFault, WriteShownFromFault (the console's buffer and the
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
  const std::string_view module_name =
      location ? platform::MessageModuleName(location->file_name) : std::string_view();
  const ReportPlace place = PlaceOfErrorAddress(fault.code_address);

  // What the console holds first, then the report: both on standard output
  // when it takes them, else the report on standard error. The module name
  // stands as the file system spells it in every form.
  int error = WriteOutFromFault();
  if (error == 0) {
    const TextForm& form = OutputConvertsText() ? Ready(output_form) : TextForm::ShiftJis();
    error = WriteShownFromFault(ComposeFaultReport(info, place, module_name, form));
  }
  if (error != 0) {
    platform::WriteStandardErrorFromFault(
        ComposeFaultReport(info, place, module_name, Ready(error_form)));
  }
  platform::ExitAtOnce(platform::kExitFatalError);
}

}  // namespace powersum
