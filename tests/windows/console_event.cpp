// Sends a program a console control event the way Windows does: the
// console's host starts a thread in the program at the system's
// CtrlRoutine, with the event as its argument. Wine sends Ctrl+C alone
// (GenerateConsoleCtrlEvent refuses Ctrl+Break, and a console that goes
// away ends its programs without an event), so the tests reach the other
// events through this.
//
// usage: console_event EVENTS TRIGGER STATUS PROGRAM [ARGUMENT...]
//   EVENTS   c, break, close, logoff or shutdown, or several joined by +
//            (c+break): each is sent once the one before has been handled,
//            its thread in the program ended; none sends nothing
//   TRIGGER  a file: once it exists, the events are sent; then, the last
//            one handled or the program ended, the file TRIGGER.sent is
//            made, with a line for each event sent: its name and the exit
//            code of its thread, 8 hexadecimal digits (the handler's answer
//            where it returned, the program's exit code where the program
//            ended first)
//   STATUS   a file that gets the program's exit code, 8 hexadecimal digits
// PROGRAM runs with this console and these standard handles. The exit
// code is the program's (a Unix parent sees its low byte).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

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
    std::fprintf(stderr, "usage: console_event EVENTS TRIGGER STATUS PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  std::vector<const NamedEvent*> events;
  const std::wstring names = arguments[1];
  for (std::size_t start = 0; start <= names.size();) {
    std::size_t end = names.find(L'+', start);
    if (end == std::wstring::npos) end = names.size();
    const std::wstring name = names.substr(start, end - start);
    const NamedEvent* chosen = nullptr;
    for (const NamedEvent& named : kEvents) {
      if (name == named.name) chosen = &named;
    }
    if (chosen == nullptr) {
      std::fprintf(stderr, "console_event: no event named %ls\n", name.c_str());
      return 2;
    }
    if (chosen->event != kNoEvent) events.push_back(chosen);
    start = end + 1;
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
  while (!events.empty() && GetFileAttributesW(trigger.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) break;
  }
  const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
  if (routine == nullptr) return Fail("finding CtrlRoutine");
  std::wstring handled;
  for (const NamedEvent* named : events) {
    if (WaitForSingleObject(process.hProcess, 0) != WAIT_TIMEOUT) break;
    const HANDLE thread =
        CreateRemoteThread(process.hProcess, nullptr, 0, routine,
                           reinterpret_cast<void*>(DWORD_PTR{named->event}), 0, nullptr);
    if (thread == nullptr) return Fail("CreateRemoteThread");
    // Handled: the handler has returned, or the program has ended, and
    // with it the thread.
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeThread(thread, &code)) return Fail("GetExitCodeThread");
    CloseHandle(thread);
    wchar_t line[32];
    std::swprintf(line, sizeof line / sizeof line[0], L"%ls %08lX\n", named->name, code);
    handled += line;
  }
  if (!events.empty()) {
    if (FILE* note = _wfopen((trigger + L".sent").c_str(), L"wb")) {
      std::fprintf(note, "%ls", handled.c_str());
      std::fclose(note);
    }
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
