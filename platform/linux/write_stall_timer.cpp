#include "platform/linux/write_stall_timer.h"

#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace powersum::platform {
namespace {

// A signal nobody sends this program, which by default does nothing: a
// tick that comes after the timer was stopped harms no one.
constexpr int kTimerSignal = SIGURG;

std::atomic<bool> timed_out{false};
std::atomic<long> timer_thread{0};
timer_t timer{};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<long>::is_always_lock_free);

void OnTimer(int) { timed_out = true; }

itimerspec Period(long first_milliseconds, long every_milliseconds) {
  itimerspec period{};
  period.it_value.tv_sec = first_milliseconds / 1000;
  period.it_value.tv_nsec = (first_milliseconds % 1000) * 1000000;
  period.it_interval.tv_sec = every_milliseconds / 1000;
  period.it_interval.tv_nsec = (every_milliseconds % 1000) * 1000000;
  return period;
}

// The timer signals the calling thread alone: a signal for the process
// could be taken by another thread, whose calls it would interrupt instead.
bool SetUpForThisThread() {
  const long self = syscall(SYS_gettid);
  if (timer_thread == self) return true;
  struct sigaction action {};
  action.sa_handler = &OnTimer;
  // No SA_RESTART: the interrupted call must come back.
  action.sa_flags = 0;
  sigemptyset(&action.sa_mask);
  if (sigaction(kTimerSignal, &action, nullptr) != 0) return false;
  if (timer_thread != 0) timer_delete(timer);
  timer_thread = 0;
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = kTimerSignal;
#ifdef sigev_notify_thread_id
  event.sigev_notify_thread_id = static_cast<pid_t>(self);
#else
  event._sigev_un._tid = static_cast<pid_t>(self);
#endif
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return false;
  timer_thread = self;
  return true;
}

}  // namespace

bool ArmWriteStallTimer() {
  if (!SetUpForThisThread()) return false;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, kTimerSignal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  timed_out = false;
  const itimerspec period = Period(kWriteStallMilliseconds, kWriteStallMilliseconds / 4);
  return timer_settime(timer, 0, &period, nullptr) == 0;
}

void DisarmWriteStallTimer() {
  if (timer_thread != syscall(SYS_gettid)) return;
  const itimerspec stopped{};
  timer_settime(timer, 0, &stopped, nullptr);
}

bool WriteStallTimedOut() { return timed_out; }

}  // namespace powersum::platform
