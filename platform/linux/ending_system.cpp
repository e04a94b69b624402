// The ending's primitives on a POSIX system: the requests are the signals
// whose default ends the process. They are blocked in every thread from
// the start (a thread inherits its creator's mask), and one thread of the
// program's own takes them with sigwaitinfo; no handler runs for them.
#include "platform/ending_system.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>

#include "platform/ending.h"
#include "platform/exit_status.h"
#include "platform/linux/ending_signals.h"
#include "platform/linux/terminal_guard.h"
#include "platform/linux/whole_write.h"

namespace powersum::platform {
namespace {

// Signals whose default does not end the process.
constexpr std::array<int, 8> kGoOnByDefault = {SIGCHLD, SIGCONT, SIGSTOP, SIGTSTP,
                                               SIGTTIN, SIGTTOU, SIGURG,  SIGWINCH};
// Signals that end the process by default but are no request: a failed
// write's (ignored, so that the write fails instead) and SIGKILL, which
// nothing catches. The faults' are kFaultSignals.
constexpr std::array<int, 3> kNoRequest = {SIGPIPE, SIGXFSZ, SIGKILL};

// The ending's wake: a signal whose default does nothing, so that one sent
// from outside only wakes the ending to look again.
constexpr int kWakeSignal = SIGURG;

template <std::size_t size>
bool IsIn(const std::array<int, size>& signals, int signal) {
  for (const int listed : signals) {
    if (listed == signal) return true;
  }
  return false;
}

bool EndsTheRun(int signal) {
  // The C library keeps the real-time signals below SIGRTMIN for itself.
  if (signal > SIGSYS && signal < SIGRTMIN) return false;
  return !IsIn(kGoOnByDefault, signal) && !IsIn(kNoRequest, signal) && !IsIn(kFaultSignals, signal);
}

void SetAction(int signal, void (*action)(int)) {
  struct sigaction plain {};
  plain.sa_handler = action;
  sigemptyset(&plain.sa_mask);
  sigaction(signal, &plain, nullptr);
}

// Set once by StartThread, before the thread starts; read only after.
sigset_t requests;  // the signals that end the run, less those inherited ignored
sigset_t waited;    // requests and the wake
pthread_t ending_thread;
bool have_thread = false;
int null_device = -1;
// A fault's signal another process sent, waiting for the ending's thread.
std::atomic<int> forwarded{0};
static_assert(std::atomic<int>::is_always_lock_free);

// NextEvent's state, on the ending's thread alone.
bool was_ticking = false;
// The ending's stall timer, on the ending's thread alone.
thread_local bool stall_timer_armed = false;
timer_t stall_timer{};
timespec next_tick{};
bool wake_owed = false;

timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

timespec OneSecondFrom(timespec at) {
  ++at.tv_sec;
  return at;
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

timespec Until(const timespec& later, const timespec& now) {
  timespec left{later.tv_sec - now.tv_sec, later.tv_nsec - now.tv_nsec};
  if (left.tv_nsec < 0) {
    --left.tv_sec;
    left.tv_nsec += 1000000000L;
  }
  return left;
}

// A request that waits now, or 0.
int PendingRequest() {
  if (const int sent = forwarded.exchange(0); sent != 0) return sent;
  const timespec none{};
  siginfo_t info;
  for (;;) {
    const int signal = sigtimedwait(&requests, &info, &none);
    if (signal > 0) return signal;
    if (errno != EINTR) return 0;
  }
}

ending_system::Event RequestEvent(int signal) {
  return {ending_system::Event::Kind::kRequest, signal};
}

// The null device, above the standard descriptors: one that is closed
// stays closed.
int OpenNullDevice() {
  const int opened = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (opened < 0 || opened > STDERR_FILENO) return opened;
  const int above = fcntl(opened, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(opened);
  return above;
}

void* RunBody(void* body) {
  // Only the requests reach this thread, through sigwaitinfo, and the
  // faults: no other handler (a stop's) runs here.
  sigset_t others;
  sigfillset(&others);
  for (const int fault : kFaultSignals) sigdelset(&others, fault);
  pthread_sigmask(SIG_BLOCK, &others, nullptr);
  reinterpret_cast<void (*)()>(body)();
  return nullptr;
}

}  // namespace

namespace ending_system {

std::uintptr_t ThisThread() { return static_cast<std::uintptr_t>(pthread_self()); }

bool StartThread(void (*body)()) {
  // First of all: even reading the process's own records can be a write
  // under an emulator (qemu writes /proc/self/maps into a file of its own).
  SetAction(SIGXFSZ, SIG_IGN);
  null_device = OpenNullDevice();
  sigemptyset(&requests);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction inherited {};
    if (!EndsTheRun(signal) || sigaction(signal, nullptr, &inherited) != 0) continue;
    // A signal the parent had ignored (nohup, a background job's SIGINT)
    // stays ignored.
    if (inherited.sa_handler == SIG_IGN) continue;
    sigaddset(&requests, signal);
  }
  waited = requests;
  sigaddset(&waited, kWakeSignal);
  SetAction(kWakeSignal, SIG_DFL);
#if defined(POWERSUM_NO_ENDING_THREAD)
  (void)body;
  return false;
#else
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &waited, &before);
  have_thread =
      pthread_create(&ending_thread, nullptr, &RunBody, reinterpret_cast<void*>(body)) == 0;
  if (!have_thread) pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return have_thread;
#endif
}

Event NextEvent(bool ticking) {
  if (ticking && !was_ticking) next_tick = OneSecondFrom(Now());
  was_ticking = ticking;
  for (;;) {
    if (wake_owed) {
      if (const int signal = PendingRequest(); signal != 0) return RequestEvent(signal);
      wake_owed = false;
      return {};
    }
    siginfo_t info;
    int signal = 0;
    if (ticking) {
      const timespec now = Now();
      if (!Before(now, next_tick)) {
        next_tick = OneSecondFrom(now);
        return {Event::Kind::kTick, 0};
      }
      const timespec left = Until(next_tick, now);
      signal = sigtimedwait(&waited, &info, &left);
    } else {
      signal = sigwaitinfo(&waited, &info);
    }
    if (signal < 0) continue;  // interrupted, or the second has passed
    if (signal != kWakeSignal) return RequestEvent(signal);
    wake_owed = true;
  }
}

void Wake() {
  if (have_thread) pthread_kill(ending_thread, kWakeSignal);
}

bool LeaveJobControl() {
  bool gave_up = false;
  // Given up first: once the stops are ignored, a write to a terminal of
  // another job would go through. The open null device takes the
  // descriptor's place, so that every later write, and the rest of a write
  // under way on another thread, lands there.
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (!TerminalOfAnotherJob(fd)) continue;
    if (null_device < 0 || dup2(null_device, fd) < 0) close(fd);
    gave_up = true;
  }
  SetAction(SIGTSTP, SIG_IGN);
  SetAction(SIGTTIN, SIG_IGN);
  SetAction(SIGTTOU, SIG_IGN);
  return gave_up;
}

void GiveTerminalBack() { GiveBackTerminalModes(); }

void LetRequestsEndAtOnce(Request request) {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&requests, signal) == 1) SetAction(signal, SIG_DFL);
  }
  pthread_sigmask(SIG_UNBLOCK, &requests, nullptr);
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = request;
  if (timer_create(CLOCK_MONOTONIC, &event, &stall_timer) == 0) {
    stall_timer_armed = true;
    RestartStallTimer();
  }
}

void EndBy(Request request) {
  SetAction(request, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, request);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(request);
  _exit(static_cast<int>(ExitStatusOfSignal(request)));  // not reached: the default ends it
}

}  // namespace ending_system

void MakeBrokenPipeAFailedWrite() { SetAction(SIGPIPE, SIG_IGN); }

bool StallTimerBoundsThisThread() { return stall_timer_armed; }

void RestartStallTimer() {
  if (!stall_timer_armed) return;
  itimerspec once{};
  once.it_value.tv_sec = kWriteStallMilliseconds / 1000;
  once.it_value.tv_nsec = (kWriteStallMilliseconds % 1000) * 1000000L;
  timer_settime(stall_timer, 0, &once, nullptr);
}

const sigset_t& RequestSignals() { return requests; }

void ForwardSentFaultSignal(int signal) {
  if (!have_thread || EndingWritesOut()) ending_system::EndBy(signal);
  forwarded = signal;
  pthread_kill(ending_thread, kWakeSignal);
}

}  // namespace powersum::platform
