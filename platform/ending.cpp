// The end of a run, as one model for every system: the run's states, and
// what each event does in each of them. The ending's own thread takes the
// requests and runs this in ordinary code; the system gives only the
// primitives of platform/ending_system.h.
//
//   running    the dialogue reads, computes, or waits between statements
//   statement  an output statement, or a write of the buffer, is under way
//              on the thread that writes (a hold, HeldOutput)
//   held       a request came during a statement and waits for its end
//   ending     the ending's thread writes out what finished statements
//              hold, then ends the process by the request
//   reporting  a fatal report (a processor fault's, or an error's) is
//              claimed; the run ends as the report ends it, status 1
//   gone       the process has ended
//
//                     running      statement   held          ending        reporting
//   request           ending (a)   held (b)    ends at once  ends at once  noted (c)
//   statement ends    -            running     ending (a)    -             -
//   own abort (d)     ends at once ends at once ends at once ends at once  ends at once
//   SIGPIPE, SIGXFSZ  a failed write (e), in every state
//   processor fault   reporting    reporting   reporting (c) (f)           (g)
//   stop (Ctrl+Z)     stops (h)    stops (h)   ignored       ignored       stops
//   continue          goes on (h)  goes on (h) -             -             goes on
//   write stalls 1s   waited for   waited for  ends (j)      ends (j)      (i)
//   write fails       recorded; the statement's check raises it: reporting
//                     (in held the statement's end leaves the request
//                     waiting, and the report notes it; in ending the rest
//                     is not written)
//   exception         its holds let go as it leaves their scope; reported:
//                     reporting (an error inside the report: exit 1 at once)
//   exit (EndRun)     gone         -           -             -             gone, status 1
//
//   (a) the run leaves job control (stops ignored, a standard stream that
//       is a terminal of another job given up), the terminal gets its
//       modes back, further requests end the process at once, what
//       finished statements hold is written out, and the process ends by
//       the request. A new statement meanwhile waits for that end.
//   (b) the run leaves job control at once; the statement is finished
//       (into nothing, where its stream was given up), then (a). Where a
//       stream was given up while a write was under way, the process ends
//       at once by the request instead: the rest of that write could still
//       reach the stream.
//   (c) the report goes on and ends the run, status 1.
//   (d) the program's own abort: the system ends the process by it,
//       without the ending (abort's signal is never a request).
//   (e) where the run is to report it; the plain-text modes keep the
//       broken pipe's inherited action, as the standard tools do.
//   (f) on the ending's thread the process ends at once by the request;
//       on another thread the fault waits for that end.
//   (g) on the reporting thread (a fault inside the report) exit 1 at
//       once; on another thread the fault waits for the report's end.
//   (h) while a line is edited, the terminal's modes are given back for
//       the stop and taken again at the continue, and the line is drawn
//       again, both once the terminal is the run's own (a request sent with
//       the continue is taken first); otherwise the stop is the system's.
//   (i) a fault's report gives a write up after a second without
//       progress, and the report goes to standard error; an error's report
//       is written as the dialogue writes, waited for as long as it takes.
//   (j) at once by the request: the stream gets a beginning of the output,
//       never a later part behind the gap.
//
// Before every write to a terminal that another job holds, the requests
// already sent are taken (AskEndingFirst), so that a run sent to the
// background and then told to end writes nothing more there. A write to a
// terminal waits for room first: a stop then finds it waiting, never
// inside a write that has taken nothing, which the system would make again
// by itself after the continue, before the ending took a request sent
// with it (kill %1).
//
// Where the system gives no ending thread (StartThread is false), no event
// reaches the model: a request keeps the system's default and ends the
// process at once in every state, with nothing written out, except that
// the fault handler keeps requests away while it reports.
#include "platform/ending.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/ending_system.h"
#include "platform/exit_status.h"

namespace powersum::platform {
namespace {

using ending_system::Event;
using ending_system::Request;

// The phase is claimed without the lock: a fault handler claims the report.
enum Phase : int { kRunning, kEnding, kReporting };
std::atomic<int> phase{kRunning};
std::atomic<Request> ending_request{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The thread that claimed the report, and the ending's thread.
std::atomic<std::uintptr_t> reporting_thread{0};
std::atomic<std::uintptr_t> ending_thread_id{0};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);

bool OnEndingThread() { return ending_thread_id == ending_system::ThisThread(); }

std::mutex mutex;
std::condition_variable answered_or_ended;
// Under the mutex:
bool started = false;
bool ending_thread = false;
WriteOutFinished write_out = nullptr;
int holds = 0;
Request held = 0;  // a request waiting for the statement's end
bool writing = false;
bool write_failed = false;           // a write failed in the holds under way
std::uint64_t progress = 0;          // writes that took bytes
std::uint64_t progress_at_tick = 0;  // ... at the last tick
std::uint64_t asks = 0;              // AskEndingFirst calls
std::uint64_t answered = 0;          // ... taken care of

using Lock = std::unique_lock<std::mutex>;

[[noreturn]] void EndAtOnce(Request request) {
  ending_system::GiveTerminalBack();
  ending_system::EndBy(request);
}

// (a). Returns only when a report was claimed meanwhile (c).
void BeginEnding(Lock& lock, Request request) {
  int expected = kRunning;
  if (!phase.compare_exchange_strong(expected, kEnding)) return;
  ending_request = request;
  ending_system::LeaveJobControl();
  ending_system::GiveTerminalBack();
  ending_system::LetRequestsEndAtOnce(request);
  const WriteOutFinished write = write_out;
  lock.unlock();
  if (write != nullptr) write();
  ending_system::EndBy(request);
}

void OnRequest(Lock& lock, Request request) {
  if (phase != kRunning) return;  // reporting: noted
  if (held != 0) EndAtOnce(request);
  if (holds == 0) {
    BeginEnding(lock, request);
    return;
  }
  held = request;
  progress_at_tick = progress;
  // A stream given up while a write is under way: the rest of that write
  // could still reach it, so the run ends now; what the statement and the
  // finished ones would write has nowhere to go.
  if (ending_system::LeaveJobControl() && writing) EndAtOnce(request);
}

void OnWake(Lock& lock) {
  if (held != 0 && holds == 0 && phase == kRunning) BeginEnding(lock, held);
}

void OnTick() {
  if (held != 0 && phase == kRunning && writing && progress == progress_at_tick) EndAtOnce(held);
  progress_at_tick = progress;
}

[[noreturn]] void RunEnding() {
  ending_thread_id = ending_system::ThisThread();
  for (;;) {
    Lock lock(mutex);
    const bool ticking = held != 0;
    const std::uint64_t asked = asks;
    lock.unlock();
    const Event event = ending_system::NextEvent(ticking);
    lock.lock();
    switch (event.kind) {
      case Event::Kind::kRequest:
        OnRequest(lock, event.request);
        break;
      case Event::Kind::kWake:
        OnWake(lock);
        // Every request sent before the asks seen so far has been taken.
        answered = asked;
        if (asks != asked) ending_system::Wake();
        answered_or_ended.notify_all();
        break;
      case Event::Kind::kTick:
        OnTick();
        break;
    }
  }
}

}  // namespace

void StartEnding(WriteOutFinished write) {
  const std::lock_guard lock(mutex);
  write_out = write;
  if (started) return;
  started = true;
  ending_thread = ending_system::StartThread(&RunEnding);
}

void BeginHeldOutput() {
  Lock lock(mutex);
  if (phase == kEnding && !OnEndingThread()) {
    answered_or_ended.wait(lock, [] { return false; });
  }
  ++holds;
}

void EndHeldOutput() {
  Lock lock(mutex);
  if (--holds > 0) return;
  // A failed write: the statement's check raises it, and the report notes
  // the request.
  if (std::exchange(write_failed, false) || held == 0 || phase != kRunning) return;
  // (b): the statement is finished; the ending takes over, and this thread
  // waits for the end.
  ending_system::Wake();
  answered_or_ended.wait(lock, [] { return false; });
}

void NoteWriteBegins() {
  const std::lock_guard lock(mutex);
  writing = true;
}

void NoteWriteTook() {
  const std::lock_guard lock(mutex);
  ++progress;
}

void NoteWriteEnds() {
  const std::lock_guard lock(mutex);
  writing = false;
}

void NoteHeldOutputFailed() {
  const std::lock_guard lock(mutex);
  if (holds > 0) write_failed = true;
}

void AskEndingFirst() {
  Lock lock(mutex);
  if (!ending_thread || OnEndingThread()) return;
  const std::uint64_t ask = ++asks;
  ending_system::Wake();
  answered_or_ended.wait(lock, [ask] { return answered >= ask; });
}

bool EndingWritesOut() { return phase == kEnding; }

ReportClaim ClaimFatalReport() {
  int expected = kRunning;
  if (phase.compare_exchange_strong(expected, kReporting)) {
    reporting_thread = ending_system::ThisThread();
    return ReportClaim::kClaimed;
  }
  if (expected == kEnding) {
    if (OnEndingThread()) ending_system::EndBy(ending_request);
    return ReportClaim::kOtherThread;
  }
  // The claimant publishes itself just after its claim.
  std::uintptr_t claimant = 0;
  while ((claimant = reporting_thread.load()) == 0) {
  }
  return claimant == ending_system::ThisThread() ? ReportClaim::kSameThreadAgain
                                                 : ReportClaim::kOtherThread;
}

void ClaimFatalReportOrStop() {
  switch (ClaimFatalReport()) {
    case ReportClaim::kSameThreadAgain:
      ExitAtOnce(kExitFatalError);
    case ReportClaim::kOtherThread:
      WaitForTheEnd();
    case ReportClaim::kClaimed:
      break;
  }
}

}  // namespace powersum::platform
