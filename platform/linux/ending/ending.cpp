// The end of a run on Linux, as one model: the run's states, and what each
// event does in each of them.
//
//   running     the dialogue reads, computes, or waits between statements
//   statement   an output statement, or a write of the buffer, is under way
//               on the writing thread (a hold, HeldOutput)
//   ending      a terminating signal ends the run: one thread writes out
//               what finished statements hold, then the process ends by it
//   reporting   a fatal report (a processor fault's, or an error's) is
//               claimed; the run ends as the report ends it (status 1)
//   gone        the process has ended
//
//                    running        statement       ending          reporting
//   terminating      ending         held (a)        ends at once    noted (b)
//   second signal    -              ends at once    ends at once    noted (b)
//   own signal (c)   ends at once   ends at once    ends at once    ends at once
//   processor fault  reporting      reporting (d)   (e)             (f)
//   stop (Ctrl+Z)    stops (g)      stops (g)       ignored         stops
//   continue         goes on (g)    goes on (g)     -               goes on
//   write stalls 1s  waited for     waited for (h)  given up (i)    given up (i)
//   write fails      recorded; the statement's check raises it: reporting
//   exception        its holds let go as it leaves their scope; reported: reporting
//   exit (EndRun)    gone           gone            -               gone, status 1
//
//   (a) the statement is finished, then the run is ending; from the
//       signal on nothing stops the run, and a terminal of another job
//       gets nothing.
//   (b) the report goes on, its writes bounded from now; the run ends as
//       the report ends it, status 1.
//   (c) raised by the program itself: an abort's SIGABRT, or a failed
//       write's SIGPIPE where the run is to end by it (EndByOwnSignal);
//       neither can wait.
//   (d) a held signal is only noted, as in reporting.
//   (e) on the ending thread the run ends at once by the ending's signal;
//       on another thread the fault waits for that end.
//   (f) on the reporting thread (a fault inside the report) exit 1 at
//       once; on another thread the fault waits for the report's end.
//   (g) while a line is edited, the terminal's modes are given back for
//       the stop and taken again at the continue, and the line is drawn
//       again; otherwise the stop is the system's.
//   (h) given up, as in ending, once a signal is held.
//   (i) the stream is given up for good: nothing more is written to it
//       (WriteWhole), so its reader gets a beginning of the output.
//
// Everywhere the end gives the terminal its modes back, only while the
// program's process group owns the terminal; a run that was sent to the
// background (kill %1 on a stopped job) neither touches the terminal's
// modes nor writes to it, and stops on none of the job-control signals.
#include "platform/linux/ending/ending.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>

#include "platform/exit_status.h"
#include "platform/linux/streams/streams.h"
#include "platform/linux/terminal/terminal.h"
#include "platform/process.h"
#include "platform/termination.h"

namespace powersum::platform {
namespace {

// Signals whose default does not end the process.
constexpr std::array<int, 8> kGoOnByDefault = {SIGCHLD, SIGCONT, SIGSTOP, SIGTSTP,
                                               SIGTTIN, SIGTTOU, SIGURG,  SIGWINCH};
// Signals the program raises itself, or cannot catch: a failed write's
// (ignored, so that the write fails instead), the processor faults'
// (faults.cpp), and SIGKILL.
constexpr std::array<int, 8> kOwnSignals = {SIGPIPE, SIGXFSZ, SIGSEGV, SIGBUS,
                                            SIGFPE,  SIGILL,  SIGTRAP, SIGKILL};

template <std::size_t size>
bool IsIn(const std::array<int, size>& signals, int signal) {
  for (const int listed : signals) {
    if (listed == signal) return true;
  }
  return false;
}

bool IsTerminating(int signal) {
  // The C library keeps the real-time signals below SIGRTMIN for itself.
  if (signal > SIGSYS && signal < SIGRTMIN) return false;
  return !IsIn(kGoOnByDefault, signal) && !IsIn(kOwnSignals, signal);
}

enum Phase : int { kRunning, kEnding, kReporting };

std::atomic<int> phase{kRunning};
// The thread that ends or reports, once phase has left kRunning.
std::atomic<long> owner{0};
std::atomic<int> ending_signal{0};
// How deep the output under way holds the signals (an output statement, a
// write of the buffer); a signal that comes meanwhile waits in
// `held_signal` for its end.
std::atomic<int> holds{0};
std::atomic<int> held_signal{0};
// A signal came while a report was made: the report's writes are bounded.
std::atomic<bool> noted_signal{false};
std::atomic<TerminationHandler> termination_handler{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

std::array<struct sigaction, NSIG> previous_actions{};
std::array<bool, NSIG> handled{};
bool installed = false;

long ThisThread() { return syscall(SYS_gettid); }

// An abort of the program's own (the C library's, after a check failed):
// abort() does not wait for a statement to end, it ends the process by
// the signal's default as soon as the handler returns.
bool OwnAbort(int signal, const siginfo_t* info) {
  return signal == SIGABRT && info != nullptr &&
         (info->si_code == SI_TKILL || info->si_code == SI_USER) && info->si_pid == getpid();
}

void SetAction(int signal, void (*action)(int)) {
  struct sigaction plain {};
  plain.sa_handler = action;
  sigemptyset(&plain.sa_mask);
  sigaction(signal, &plain, nullptr);
}

// The run is on its way out: nothing stops it any more (not Ctrl+Z, not a
// terminal that belongs to another job now), and it writes nothing to a
// terminal of another job.
void LeaveJobControl() {
  SetAction(SIGTSTP, SIG_IGN);
  SetAction(SIGTTIN, SIG_IGN);
  SetAction(SIGTTOU, SIG_IGN);
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (TerminalOfAnotherJob(fd)) GiveUpStream(fd);
  }
}

// Only calls a signal handler may make: sigaction, pthread_sigmask, raise,
// _exit and the calls of GiveBackTerminalModes.
[[noreturn]] void EndAtOnce(int signal) {
  GiveBackTerminalModes();
  SetAction(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  ExitAtOnce(ExitStatusOfSignal(signal));  // not reached: the default ends the process
}

// The run, running or at the end of a hold, meets a terminating signal.
// Returns only when a report has been claimed meanwhile: the signal is
// then noted, and the report ends the run.
void BeginEnding(int signal) {
  int expected = kRunning;
  if (!phase.compare_exchange_strong(expected, kEnding)) {
    if (expected == kReporting) {
      noted_signal = true;
      return;
    }
    EndAtOnce(signal);
  }
  ending_signal = signal;
  owner = ThisThread();
  LeaveJobControl();
  GiveBackTerminalModes();
  // From here a second signal ends the process at once: someone who asks
  // twice does not wait for a slow write.
  const sigset_t set = TerminatingSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  if (const TerminationHandler handler = termination_handler.load()) handler();
  EndAtOnce(signal);
}

void IgnoreFailedWriteSignals() {
  SetAction(SIGPIPE, SIG_IGN);
  SetAction(SIGXFSZ, SIG_IGN);
}

}  // namespace

sigset_t TerminatingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (IsTerminating(signal)) sigaddset(&set, signal);
  }
  return set;
}

void OnTerminatingSignal(int signal, siginfo_t* info, void*) {
  const int saved_errno = errno;
  switch (phase.load()) {
    case kReporting:
      noted_signal = true;
      break;
    case kEnding:
      EndAtOnce(signal);
    case kRunning:
    default:
      if (holds > 0 && !OwnAbort(signal, info)) {
        // The writing thread ends the process when its output is done; a
        // second signal meanwhile ends it at once. The interrupted write
        // goes on to read errno.
        int none = 0;
        if (!held_signal.compare_exchange_strong(none, signal)) EndAtOnce(signal);
        LeaveJobControl();
        break;
      }
      BeginEnding(signal);
      break;
  }
  errno = saved_errno;
}

void InstallTerminationHandler(TerminationHandler handler) {
  termination_handler = handler;
  // First of all: even reading the process's own records can be a write
  // under an emulator (qemu writes /proc/self/maps into a file of its own).
  IgnoreFailedWriteSignals();
  if (installed) return;
  // The writing thread's timer, made before any handler can need it.
  PrepareWriteStallTimer();
  struct sigaction action {};
  action.sa_sigaction = &OnTerminatingSignal;
  // No SA_RESTART: a write the signal interrupts comes back at once, and
  // the writer decides whether to go on.
  action.sa_flags = SA_SIGINFO;
  action.sa_mask = TerminatingSignals();
  for (int signal = 1; signal < NSIG; ++signal) {
    handled[signal] = false;
    if (!IsTerminating(signal)) continue;
    if (sigaction(signal, nullptr, &previous_actions[signal]) != 0) continue;
    // A signal the parent had ignored (nohup, a background job's SIGINT)
    // stays ignored.
    if (previous_actions[signal].sa_handler == SIG_IGN) continue;
    handled[signal] = sigaction(signal, &action, nullptr) == 0;
  }
  installed = true;
}

void RemoveTerminationHandler() {
  if (!installed) return;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (handled[signal]) sigaction(signal, &previous_actions[signal], nullptr);
  }
  termination_handler = nullptr;
  installed = false;
}

void BeginHeldOutput() { ++holds; }

void EndHeldOutput() {
  if (holds.fetch_sub(1) > 1) return;
  if (const int held = held_signal.exchange(0); held != 0) BeginEnding(held);
}

bool TerminationUnderWay() { return phase == kEnding || held_signal != 0 || noted_signal; }

void BlockTerminatingSignals() {
  const sigset_t set = TerminatingSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void EndByOwnSignal(int signal) {
  int expected = kRunning;
  if (phase.compare_exchange_strong(expected, kEnding)) {
    ending_signal = signal;
    owner = ThisThread();
  }
  EndAtOnce(signal);
}

ReportClaim ClaimFatalReport() {
  // The thread's id from the bare system call: glibc's own wrappers for it
  // are not on the list of calls a signal handler may make.
  const long self = ThisThread();
  int expected = kRunning;
  if (phase.compare_exchange_strong(expected, kReporting)) {
    owner = self;
    // A signal held for the end of a statement comes after the report,
    // which ends the run.
    if (held_signal.exchange(0) != 0) noted_signal = true;
    return ReportClaim::kClaimed;
  }
  long current = 0;
  while ((current = owner.load()) == 0) {
    // The thread that left kRunning publishes itself next.
  }
  if (expected == kEnding) {
    // A fault on the ending thread ends the run by the ending's signal; one
    // on another thread waits for that end.
    if (current == self) EndAtOnce(ending_signal);
    return ReportClaim::kOtherThread;
  }
  return current == self ? ReportClaim::kSameThreadAgain : ReportClaim::kOtherThread;
}

}  // namespace powersum::platform
