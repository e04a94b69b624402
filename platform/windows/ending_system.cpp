// The ending's primitives on Windows. The requests are the console's
// control events (Ctrl+C, Ctrl+Break, the console closed, the user logging
// off, the system shutting down): the system calls the console control
// handler on a thread of its own, in ordinary code, and the handler hands
// the event to the ending's thread. The run then ends as the system's own
// handler would have ended it, with STATUS_CONTROL_C_EXIT.
//
// A write of the ending's that takes nothing for a second is given up by
// ending the process: a one-shot timer of the system's thread pool, made
// and set as the ending begins to write out and set again whenever a write
// takes its bytes, ends the process by the request when it fires. The
// write is the last thing the ending does before it ends the process
// itself, so ending it there loses nothing, and a write that the system
// would not let go (one that cannot be cancelled) goes with the process.
// Cancelling the write (CancelSynchronousIo) would need a thread of its own
// all the same, and reaches no write the system cannot cancel.
//
// The ending's thread keeps the process alive only as long as the thread
// that started it, the main thread, lives: should that end without ending
// the process (Wine ends a thread whose stack overflows beyond what it can
// report, and only that thread, which it ends with status 1 when it is the
// last one), the ending's thread ends the process as a failed run, with
// status 1.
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

// How the system's own handler ends a process on every console event.
constexpr std::uint32_t kControlCExit = STATUS_CONTROL_C_EXIT;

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

// The bound on the ending's writes, made as the ending writes out: a timer
// made earlier would keep threads of the pool in every run.
PTP_TIMER write_watch = nullptr;
std::atomic<bool> watching{false};
std::atomic<ending_system::Request> watched_request{0};

// NextEvent's state, on the ending's thread alone.
bool was_ticking = false;
ULONGLONG next_tick = 0;
constexpr ULONGLONG kSecond = 1000;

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

void CALLBACK OnWriteStalled(PTP_CALLBACK_INSTANCE, void*, PTP_TIMER) {
  ending_system::EndBy(watched_request);
}

// One second from now, in the timer's relative form (100 ns units).
void SetWriteWatch() {
  LARGE_INTEGER due{};
  due.QuadPart = -static_cast<LONGLONG>(kSecond) * 10000;
  FILETIME due_time{static_cast<DWORD>(due.LowPart), static_cast<DWORD>(due.HighPart)};
  SetThreadpoolTimer(write_watch, &due_time, 0, 0);
}

DWORD WINAPI RunBody(void* body) {
  reinterpret_cast<void (*)()>(body)();
  return 0;
}

}  // namespace

namespace ending_system {

bool StartThread(void (*body)()) {
  changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const HANDLE process = GetCurrentProcess();
  if (changed == nullptr ||
      !DuplicateHandle(process, GetCurrentThread(), process, &main_thread, SYNCHRONIZE, FALSE, 0)) {
    return false;
  }
  const HANDLE thread =
      CreateThread(nullptr, 0, &RunBody, reinterpret_cast<void*>(body), 0, nullptr);
  if (thread == nullptr) return false;
  CloseHandle(thread);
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
// bounded from now on. Without a timer (no memory for it) they are not.
void LetRequestsEndAtOnce(Request request) {
  requests_end_at_once = true;
  watched_request = request;
  write_watch = CreateThreadpoolTimer(&OnWriteStalled, nullptr, nullptr);
  if (write_watch == nullptr) return;
  watching = true;
  SetWriteWatch();
}

void EndBy(Request) { ExitAtOnce(kControlCExit); }

}  // namespace ending_system

void EndingWriteTook() {
  if (watching) SetWriteWatch();
}

// Windows reports a pipe whose reader has gone as a failed write by itself.
void MakeBrokenPipeAFailedWrite() {}

}  // namespace powersum::platform
