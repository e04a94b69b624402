// The ending's primitives on Windows. The requests are the console's
// control events (Ctrl+C, Ctrl+Break, the console closed, the user logging
// off, the system shutting down): the system calls the console control
// handler on a thread of its own, in ordinary code, and the handler hands
// the event to the ending's thread. The run then ends as the system's own
// handler would have ended it, with STATUS_CONTROL_C_EXIT.
//
// A write of the ending's that takes nothing for a second is given up by
// ending the process: a second thread, the watch, waits from the moment the
// ending begins to write out for each write to take its bytes, and ends the
// process by the request once a second passes without that. The write-out
// is the last thing the ending does before it ends the process itself, so
// ending it there loses nothing, and a write that the system would not let
// go (one that cannot be cancelled, as Wine's writes to a pipe) goes with
// the process. Cancelling the write (CancelSynchronousIo) would need the
// same watch, and would reach only the writes the system can cancel.
//
// The same watch bounds a fault's report, on the faulting thread: a write
// of it that takes nothing for a second is cancelled (CancelSynchronousIo),
// so that the report goes to standard error instead; a write still held a
// second after that (one the system cannot cancel) ends the process with
// the report's status, 1.
//
// Both threads are made, and running, before the run goes on: a thread
// still starting as a short run ends is a race some systems lose (Wine
// then writes an error of its own to standard error). The ending's thread
// keeps the process alive only as long as the thread that started it, the
// main thread, lives: should that end without ending the process (Wine
// ends a thread whose stack overflows beyond what it can report, and only
// that thread, with status 1 when it is the last one), the ending's thread
// ends the process as a failed run, with status 1.
#include "platform/ending_system.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <cstddef>

#include "platform/ending.h"
#include "platform/exit_status.h"
#include "platform/process.h"
#include "platform/windows/ending_watch.h"

namespace powersum::platform {
namespace {

// A build without the ending's thread (POWERSUM_ENDING_THREAD off) leaves
// every event to the system.
#if defined(POWERSUM_NO_ENDING_THREAD)
constexpr bool kEndingThread = false;
#else
constexpr bool kEndingThread = true;
#endif

// How the system's own handler ends a process on every console event.
constexpr std::uint32_t kControlCExit = STATUS_CONTROL_C_EXIT;
constexpr DWORD kSecond = 1000;

// A request is never 0 (the model's "none"), and Ctrl+C is event 0.
ending_system::Request RequestOf(DWORD event) {
  return static_cast<ending_system::Request>(event) + 1;
}

// After Ctrl+C and Ctrl+Break the process goes on once the handler
// returns; after the others the system ends it then, so their handler
// waits for the ending to end it (the system ends it anyway once its time
// is up).
bool GoesOnAfterTheHandler(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

// The requests sent and not yet taken, and a wake owed, under `lock`;
// `changed` is set whenever one is added.
SRWLOCK lock = SRWLOCK_INIT;
std::array<ending_system::Request, 4> sent{};
std::size_t sent_count = 0;
bool woken = false;
HANDLE changed = nullptr;
HANDLE main_thread = nullptr;
bool have_thread = false;

// Set by LetRequestsEndAtOnce: a further request ends the process on the
// handler's thread, whatever the ending's thread is waiting in.
std::atomic<bool> requests_end_at_once{false};

// The watch: `watch_changed` is set as the ending begins to write out
// (`watched_request` then holds its request) or a fault's report begins
// (`reporting_thread` then holds the faulting thread), and whenever a write
// of theirs takes its bytes.
HANDLE watch_changed = nullptr;
std::atomic<bool> watching{false};
std::atomic<ending_system::Request> watched_request{0};
std::atomic<DWORD> reporting_thread{0};

// NextEvent's state, on the ending's thread alone.
bool was_ticking = false;
ULONGLONG next_tick = 0;

void Post(ending_system::Request request) {
  AcquireSRWLockExclusive(&lock);
  // More than a few requests waiting means the ending has ended the
  // process at once by one of them already.
  if (sent_count < sent.size()) sent[sent_count++] = request;
  ReleaseSRWLockExclusive(&lock);
  SetEvent(changed);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (requests_end_at_once) ending_system::EndBy(RequestOf(event));
  Post(RequestOf(event));
  if (GoesOnAfterTheHandler(event)) return TRUE;
  WaitForTheEnd();
}

// Each thread tells its start through `started` before it runs.
struct Start {
  void (*body)();
  HANDLE started;
};

DWORD WINAPI RunBody(void* start) {
  const Start& given = *static_cast<const Start*>(start);
  void (*const body)() = given.body;
  SetEvent(given.started);
  body();
  return 0;
}

// A fault's report has taken nothing for a second: its write is cancelled
// the first time, and the run ended the next.
void OnReportStalled(bool& cancelled) {
  if (cancelled) ExitAtOnce(kExitFatalError);
  cancelled = true;
  if (const HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, reporting_thread)) {
    CancelSynchronousIo(thread);
    CloseHandle(thread);
  }
}

void RunWatch() {
  WaitForSingleObject(watch_changed, INFINITE);
  bool cancelled = false;
  for (;;) {
    if (WaitForSingleObject(watch_changed, kSecond) == WAIT_OBJECT_0) {
      cancelled = false;
    } else if (reporting_thread != 0) {
      OnReportStalled(cancelled);
    } else {
      ending_system::EndBy(watched_request);
    }
  }
}

// Starts a thread running `body`, and waits until it runs.
bool StartRunning(void (*body)()) {
  const HANDLE started = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (started == nullptr) return false;
  Start start{body, started};
  const HANDLE thread = CreateThread(nullptr, 0, &RunBody, &start, 0, nullptr);
  if (thread != nullptr) {
    WaitForSingleObject(started, INFINITE);
    CloseHandle(thread);
  }
  CloseHandle(started);
  return thread != nullptr;
}

}  // namespace

namespace ending_system {

std::uintptr_t ThisThread() { return GetCurrentThreadId(); }

bool StartThread(void (*body)()) {
  if (!kEndingThread) return false;
  changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  watch_changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const HANDLE process = GetCurrentProcess();
  if (changed == nullptr || watch_changed == nullptr ||
      !DuplicateHandle(process, GetCurrentThread(), process, &main_thread, SYNCHRONIZE, FALSE, 0) ||
      !StartRunning(&RunWatch) || !StartRunning(body)) {
    return false;
  }
  have_thread = true;
  // Only now: with no thread to take them, the events keep the system's
  // default.
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
  return true;
}

Event NextEvent(bool ticking) {
  if (ticking && !was_ticking) next_tick = GetTickCount64() + kSecond;
  was_ticking = ticking;
  for (;;) {
    DWORD wait = INFINITE;
    if (ticking) {
      const ULONGLONG now = GetTickCount64();
      if (now >= next_tick) {
        next_tick = now + kSecond;
        return {Event::Kind::kTick, 0};
      }
      wait = static_cast<DWORD>(next_tick - now);
    }
    AcquireSRWLockExclusive(&lock);
    Event event{};
    bool taken = false;
    if (sent_count > 0) {
      event = {Event::Kind::kRequest, sent[0]};
      for (std::size_t i = 1; i < sent_count; ++i) sent[i - 1] = sent[i];
      --sent_count;
      taken = true;
    } else if (woken) {
      woken = false;
      taken = true;
    }
    ReleaseSRWLockExclusive(&lock);
    if (taken) return event;
    const HANDLE waited[] = {changed, main_thread};
    if (WaitForMultipleObjects(2, waited, FALSE, wait) == WAIT_OBJECT_0 + 1) {
      ExitAtOnce(kExitFatalError);  // the main thread has gone
    }
  }
}

void Wake() {
  if (!have_thread) return;
  AcquireSRWLockExclusive(&lock);
  woken = true;
  ReleaseSRWLockExclusive(&lock);
  SetEvent(changed);
}

// Windows has no job control, and the program leaves the console's modes
// as it found them.
bool LeaveJobControl() { return false; }
void GiveTerminalBack() {}

// Called on the ending's thread as it begins to write out: its writes are
// watched from now on.
void LetRequestsEndAtOnce(Request request) {
  requests_end_at_once = true;
  watched_request = request;
  watching = true;
  SetEvent(watch_changed);
}

void EndBy(Request) { ExitAtOnce(kControlCExit); }

}  // namespace ending_system

void EndingWriteTook() {
  if (watching) SetEvent(watch_changed);
}

void WatchReportWrites() {
  if (watch_changed == nullptr) return;
  reporting_thread = GetCurrentThreadId();
  watching = true;
  SetEvent(watch_changed);
}

// Windows reports a pipe whose reader has gone as a failed write by itself.
void MakeBrokenPipeAFailedWrite() {}

}  // namespace powersum::platform
