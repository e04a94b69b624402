// Sends a program a console control event the way Windows does: the
// console's host starts a thread in the program at the system's
// CtrlRoutine, with the event as its argument. Wine sends Ctrl+C alone
// (GenerateConsoleCtrlEvent refuses Ctrl+Break, and a console that goes
// away ends its programs without an event), so the tests reach the other
// events through this.
//
// usage: console_event EVENT TRIGGER STATUS PROGRAM [ARGUMENT...]
//   EVENT    c, break, close, logoff or shutdown; none sends nothing
//   TRIGGER  a file: once it exists, the event is sent
//   STATUS   a file that gets the program's exit code, 8 hexadecimal digits
// PROGRAM runs with this console and these standard handles. The exit
// code is the program's (a Unix parent sees its low byte).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

struct NamedEvent {
  const wchar_t* name;
  DWORD event;
};
constexpr DWORD kNoEvent = ~DWORD{0};
constexpr NamedEvent kEvents[] = {
    {L"none", kNoEvent},
    {L"c", CTRL_C_EVENT},
    {L"break", CTRL_BREAK_EVENT},
    {L"close", CTRL_CLOSE_EVENT},
    {L"logoff", CTRL_LOGOFF_EVENT},
    {L"shutdown", CTRL_SHUTDOWN_EVENT},
};

int Fail(const char* what) {
  std::fprintf(stderr, "console_event: %s failed (%lu)\n", what, GetLastError());
  return 2;
}

// Whatever comes to the console (a Ctrl+C typed for the program) is the
// program's: this process lives on to tell how it ended.
BOOL WINAPI Ignore(DWORD) { return TRUE; }

// The program's command line: each argument quoted (none holds a quote).
std::wstring CommandLine(wchar_t** arguments, int count) {
  std::wstring line;
  for (int i = 0; i < count; ++i) {
    if (!line.empty()) line += L' ';
    line += L'"';
    line += arguments[i];
    line += L'"';
  }
  return line;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr || count < 5) {
    std::fprintf(stderr, "usage: console_event EVENT TRIGGER STATUS PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const NamedEvent* chosen = nullptr;
  for (const NamedEvent& named : kEvents) {
    if (std::wcscmp(named.name, arguments[1]) == 0) chosen = &named;
  }
  if (chosen == nullptr) {
    std::fprintf(stderr, "console_event: no event named %ls\n", arguments[1]);
    return 2;
  }
  const std::wstring trigger = arguments[2];
  const std::wstring status_file = arguments[3];
  std::wstring command_line = CommandLine(arguments + 4, count - 4);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return Fail("CreateProcess");
  }
  SetConsoleCtrlHandler(&Ignore, TRUE);

  // The trigger, or the program's end, whichever comes first.
  while (chosen->event != kNoEvent &&
         GetFileAttributesW(trigger.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) break;
  }
  if (chosen->event != kNoEvent && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
    const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
    if (routine == nullptr) return Fail("finding CtrlRoutine");
    const HANDLE thread =
        CreateRemoteThread(process.hProcess, nullptr, 0, routine,
                           reinterpret_cast<void*>(DWORD_PTR{chosen->event}), 0, nullptr);
    if (thread == nullptr) return Fail("CreateRemoteThread");
    CloseHandle(thread);
  }

  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.hProcess, &code)) return Fail("GetExitCodeProcess");
  if (FILE* status = _wfopen(status_file.c_str(), L"wb")) {
    std::fprintf(status, "%08lX\n", code);
    std::fclose(status);
  }
  return static_cast<int>(code);
}
