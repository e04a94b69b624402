#include "frame/report.h"

#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "console/console.h"
#include "frame/program.h"
#include "platform/exit_status.h"
#include "platform/floating_point_unit.h"
#include "platform/output_encoding.h"
#include "platform/shift_jis.h"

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
  shown.resize(text.size() * platform::kMostShownBytesPerShiftJisByte);
  shown.resize(platform::TerminalForm(stream, text, shown.data(), shown.size()));
  return true;
}

const TextForm& Ready(const TextForm& form) { return form.Ready() ? form : TextForm::ShiftJis(); }

// The fault handler composes here: static memory, never the heap.
char fault_message[kMessageLimit];
char fault_report[kReportLimit + kLineEnd.size()];

// A report composed in the static memory above, with its line end.
std::string_view ComposeInStaticMemory(std::string_view class_name, const ReportPlace& place,
                                       std::string_view message, const TextForm& form) {
  BoundedText report(fault_report, kReportLimit);
  AppendErrorReport(report, class_name, place, message, form);
  const std::size_t size = report.View().size();
  std::memcpy(fault_report + size, kLineEnd.data(), kLineEnd.size());
  return {fault_report, size + kLineEnd.size()};
}

// The fault's report in `form`, with its line end.
std::string_view ComposeFaultReport(const platform::ProcessorFault& fault, const ReportPlace& place,
                                    std::string_view module_name, const TextForm& form) {
  BoundedText message(fault_message, sizeof fault_message);
  const std::string_view class_name = MapProcessorException(fault, module_name, form, message);
  return ComposeInStaticMemory(class_name, place, message.View(), form);
}

// A report written to standard error with the calls a fault handler may
// make; for a report that must not depend on the heap.
void WriteComposedToStandardError(std::string_view class_name, std::string_view message,
                                  const void* error_address, const TextForm& form) {
  platform::WriteStandardErrorFromFault(
      ComposeInStaticMemory(class_name, PlaceOfErrorAddress(error_address), message, form));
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

std::uintptr_t AddressOutsideImages(std::uintptr_t error_address) {
  return error_address == 0 ? 0 : error_address - kOutsideImagesBias;
}

TextSpan FormatErrorReport(const Exception& error, const void* error_address, BoundedText& out) {
  return AppendErrorReport(out, error.ClassName(), PlaceOfErrorAddress(error_address),
                           error.Message(), TextForm::ShiftJis());
}

namespace {

// A report as the program writes it: the module name is the file system's
// bytes, the rest the program's Shift_JIS text.
struct ReportParts {
  std::string_view before_name;
  std::string_view module_name;
  std::string_view after_name;
};

ReportParts ComposeReportParts(BoundedText& report, const Exception& error,
                               const void* error_address) {
  const TextSpan name = FormatErrorReport(error, error_address, report);
  return {report.View().substr(0, name.start), report.View().substr(name.start, name.size),
          report.View().substr(name.start + name.size)};
}

// The last way out for a report that standard output cannot take.
void WriteReportToStandardError(const ReportParts& report) {
  platform::WriteStandardError(report.before_name);
  platform::WriteStandardError(report.module_name, platform::TextOrigin::kFileSystem);
  platform::WriteStandardError(report.after_name);
  platform::WriteStandardError(kLineEnd);
}

}  // namespace

void ReportFatalError(const Exception& error, const void* error_address) {
  // An error inside the report path ends the run at once, with no second
  // report; a fault on another thread, already being reported, ends it too.
  platform::ClaimFatalReportOrStop();
  ResetFloatingPoint();
  // A code left pending by a statement that the error cut short belongs to
  // that statement, which no check will raise; it must not fail this one.
  DiscardPendingResult();

  char buffer[kReportLimit];
  BoundedText text(buffer, sizeof buffer);
  const ReportParts report = ComposeReportParts(text, error, error_address);

  // One output statement, behind everything written before it; a failed
  // write drops the rest of the text, as for any one text. On a file or
  // pipe it is written out at once, so that a failure to take it is known
  // here. A failure is not raised again, since that error's report would
  // only meet the same standard output: the report goes to standard error
  // instead.
  WriteText(report.before_name);
  if (PendingResult() == 0) WriteFileSystemText(report.module_name);
  if (PendingResult() == 0) WriteText(report.after_name);
  WriteLineEnd();
  EndOutputStatement();
  if (PendingResult() != 0 || FlushConsole() != 0) WriteReportToStandardError(report);
  EndRun(platform::kExitFatalError);
}

void ReportFailedWriteOut(std::int32_t result_code, const void* error_address) {
  if (platform::ClaimFatalReport() != platform::ReportClaim::kClaimed) return;
  ResetFloatingPoint();
  // Standard output has just failed, so the report goes to standard error,
  // as a failed write's report does during the run. Without memory for it
  // the exit status alone tells of the failure.
  try {
    const EInOutError error = BuildInOutError(result_code);
    char buffer[kReportLimit];
    BoundedText text(buffer, sizeof buffer);
    WriteReportToStandardError(ComposeReportParts(text, error, error_address));
  } catch (const std::bad_alloc&) {
  }
}

void ReportOutOfMemoryWithoutHeap() {
  if (platform::ClaimFatalReport() == platform::ReportClaim::kClaimed) {
    ResetFloatingPoint();
    if (error_form.Ready()) {
      WriteComposedToStandardError(EOutOfMemory::kName, error_form[Text::kOutOfMemory], nullptr,
                                   error_form);
    } else if (platform::SelectedOutputEncoding() == platform::OutputEncoding::kUtf8) {
      // The report's UTF-8 form is made from the converter, which is what
      // memory ran out before: never the Shift_JIS bytes in its place, but
      // one line in English, which is UTF-8 as it stands.
      platform::WriteStandardErrorFromFault(platform::ProgramFileName());
      platform::WriteStandardErrorFromFault(": not enough memory");
      platform::WriteStandardErrorFromFault(platform::kTextLineEnd);
    } else {
      platform::NoteStandardErrorUnconverted();
      WriteComposedToStandardError(EOutOfMemory::kName, TextForm::ShiftJis()[Text::kOutOfMemory],
                                   nullptr, TextForm::ShiftJis());
    }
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
//     poll(2) while a non-blocking descriptor is full, and the thread's
//     own timer, made as it started (timer_settime(2)), that gives up a
//     write taking nothing for a second;
//   - ExitAtOnce: _exit(2).
// A fault inside it comes back to the signal handler, which finds the
// report claimed by this thread and ends the run at once with status 1.
void ReportProcessorFault(const platform::ProcessorFault& fault) {
  platform::ResetFloatingPointUnit(kStartupControlWord);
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
    error = WriteShownFromFault(ComposeFaultReport(fault, place, module_name, form));
  }
  if (error != 0) {
    platform::WriteStandardErrorFromFault(
        ComposeFaultReport(fault, place, module_name, Ready(error_form)));
  }
  platform::ExitAtOnce(platform::kExitFatalError);
}

}  // namespace powersum
