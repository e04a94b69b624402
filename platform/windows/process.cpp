// The process as Windows shows it: the program's file, which loaded module
// holds an address, standard error as a last resort, and the end.
#include "platform/process.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ending.h"
#include "platform/module_name.h"
#include "platform/output_encoding.h"
#include "platform/windows/code_page_text.h"
#include "platform/windows/console_text.h"
#include "platform/windows/ending_watch.h"

namespace powersum::platform {
namespace {

// The paths come in the ANSI code page; its own lead bytes decide which
// 0x5C bytes are second halves of double-byte characters.
bool IsAnsiLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != FALSE; }

// Module paths and names live in fixed memory: the fault path looks them
// up too, and it must not allocate.
struct ModuleName {
  char path[32768];  // the longest path the system has
  std::string_view name;
};

// The file name of a loaded module, written into `into`; false when the
// system knows no module by that handle. A path longer than the buffer is
// cut by the system, and its name then is the cut path's last part.
bool FindModuleName(HMODULE module, ModuleName& into) {
  const DWORD length = GetModuleFileNameA(module, into.path, sizeof into.path);
  if (length == 0) return false;
  const std::size_t size = length < sizeof into.path ? length : sizeof into.path;
  into.name = ModuleFileName(std::string_view(into.path, size), kBackslash, &IsAnsiLeadByte);
  return true;
}

ModuleName program_name{};
bool program_name_known = false;
HMODULE program_module = nullptr;
// The module named by the last lookup; one at a time, as only one report
// is ever made.
ModuleName located_name{};

}  // namespace

std::string_view ProgramFileName() {
  if (!program_name_known) {
    program_module = GetModuleHandleA(nullptr);
    program_name_known = FindModuleName(nullptr, program_name);
  }
  return program_name_known ? program_name.name : std::string_view();
}

std::string_view MessageModuleName(std::string_view file_name) {
  return ModuleFileName(file_name, kBackslashOrColon, &IsAnsiLeadByte);
}

std::optional<ImageLocation> LocateInImage(const void* address) {
  if (address == nullptr) return std::nullopt;
  // The region holding the address tells where its allocation starts; for
  // code that is the start of the module's loaded image.
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(address, &region, sizeof region) == 0) return std::nullopt;
  if (region.State != MEM_COMMIT || region.AllocationBase == nullptr) return std::nullopt;
  const auto offset = reinterpret_cast<std::uintptr_t>(address) -
                      reinterpret_cast<std::uintptr_t>(region.AllocationBase);
  // The program's own name was taken at start-up: asking the system again
  // takes the loader's lock, which a faulting thread may hold.
  if (program_name_known && region.AllocationBase == program_module) {
    return ImageLocation{program_name.name, offset};
  }
  if (!FindModuleName(static_cast<HMODULE>(region.AllocationBase), located_name)) {
    return std::nullopt;  // memory in use, but no module of its own
  }
  return ImageLocation{located_name.name, offset};
}

namespace {

// Whether standard output and standard error are consoles, asked once, by
// PrepareProcess: the fault path asks nothing.
struct ConsoleStreams {
  bool output = false;
  bool error = false;
};
ConsoleStreams consoles{};

bool IsConsoleStream(StandardStream stream) {
  return stream == StandardStream::kOutput ? consoles.output : consoles.error;
}

HANDLE StandardErrorHandle() {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  return error == INVALID_HANDLE_VALUE ? nullptr : error;
}

bool WriteAllToStandardError(std::string_view bytes) {
  const HANDLE error = StandardErrorHandle();
  if (error == nullptr) return false;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(bytes.size() < 0x10000 ? bytes.size() : 0x10000);
    DWORD written = 0;
    if (!WriteFile(error, bytes.data(), chunk, &written, nullptr)) return false;
    EndingWriteTook();  // a fault's report goes on
    bytes.remove_prefix(chunk);
  }
  return true;
}

}  // namespace

void PrepareProcess() {
  // Windows reports a pipe whose reader has gone as a failed write, and
  // the standard handles come ready to use. Which of them are consoles
  // decides the form of the texts made ready for a fault's report.
  consoles.output = IsConsole(GetStdHandle(STD_OUTPUT_HANDLE));
  consoles.error = IsConsole(GetStdHandle(STD_ERROR_HANDLE));
}

// The texts for a fault's report: UTF-8 for a console (the fault path
// shows them through the console's wide call) as for UTF-8 output;
// otherwise the Shift_JIS bytes as they are.
std::size_t TerminalForm(StandardStream stream, std::string_view text, char* out,
                         std::size_t capacity) {
  std::string utf8;
  if (SelectedOutputEncoding() == OutputEncoding::kUtf8 || IsConsoleStream(stream)) {
    utf8 = Cp932ToUtf8(text);
    text = utf8;
  }
  std::size_t size = text.size() < capacity ? text.size() : capacity;
  // Whole characters only: a UTF-8 continuation byte is never left first.
  if (!utf8.empty() && size < text.size()) {
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  }
  text.copy(out, size);
  return size;
}

// A console is shown the text in its wide form: the program's texts from
// code page 932, file names from the ANSI code page.
void WriteStandardError(std::string_view bytes, TextOrigin origin) {
  if (const HANDLE error = StandardErrorHandle(); error != nullptr && IsConsole(error)) {
    WriteConsoleText(error,
                     origin == TextOrigin::kProgram ? Cp932ToWide(bytes) : AnsiToWide(bytes));
    return;
  }
  if (origin == TextOrigin::kProgram && SelectedOutputEncoding() == OutputEncoding::kUtf8) {
    WriteAllToStandardError(Cp932ToUtf8(bytes));
    return;
  }
  WriteAllToStandardError(bytes);
}

// A console is written in its wide form, which shows the text whatever
// its code page: nothing to tell.
void NoteStandardErrorUnconverted() {}

// The texts come made ready by TerminalForm for standard error. A write
// that takes nothing for a second is given up (ending_watch.h).
bool WriteStandardErrorFromFault(std::string_view bytes) {
  if (consoles.error) {
    const HANDLE error = StandardErrorHandle();
    if (error == nullptr || WriteConsoleUtf8FromFault(error, bytes) != 0) return false;
    EndingWriteTook();
    return true;
  }
  return WriteAllToStandardError(bytes);
}

void WaitForTheEnd() {
  for (;;) Sleep(INFINITE);
}

void ExitProcess(std::uint32_t status) { ::ExitProcess(status); }

void ExitAtOnce(std::uint32_t status) {
  // ExitProcess would first run every library's detach code, which may
  // wait for a lock the faulting thread holds.
  TerminateProcess(GetCurrentProcess(), status);
  ::ExitProcess(status);  // not reached
}

}  // namespace powersum::platform
