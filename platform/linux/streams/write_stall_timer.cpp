#include "platform/linux/streams/write_stall_timer.h"

#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>

#include "platform/linux/free_slot.h"

namespace powersum::platform {
namespace {

// A signal that by default does nothing: a tick that comes after the timer
// was stopped harms no one, and one sent from outside is told apart by its
// origin (SI_TIMER) and its timer.
constexpr int kTimerSignal = SIGURG;

// One timer for each thread that writes, made and deleted by the thread
// itself; the handlers find theirs by the thread's id.
struct ThreadTimer {
  std::atomic<bool> used{false};
  std::atomic<long> thread{0};
  std::atomic<bool> timed_out{false};
  timer_t timer{};
};
std::array<ThreadTimer, 16> timers;
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<long>::is_always_lock_free);

long ThisThread() { return syscall(SYS_gettid); }

ThreadTimer* TimerOfThisThread() {
  const long self = ThisThread();
  for (ThreadTimer& slot : timers) {
    if (slot.used && slot.thread == self) return &slot;
  }
  return nullptr;
}

// Only the program's own timer's tick counts; it names its slot.
void OnTimerSignal(int, siginfo_t* info, void*) {
  if (info->si_code != SI_TIMER) return;
  for (ThreadTimer& slot : timers) {
    if (info->si_value.sival_ptr == &slot && slot.used) slot.timed_out = true;
  }
}

bool InstallTimerHandler() {
  static std::atomic<bool> installed{false};
  if (installed) return true;
  struct sigaction action {};
  action.sa_sigaction = &OnTimerSignal;
  // No SA_RESTART: the interrupted call must come back.
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  installed = sigaction(kTimerSignal, &action, nullptr) == 0;
  return installed;
}

itimerspec Period(long first_milliseconds, long every_milliseconds) {
  itimerspec period{};
  period.it_value.tv_sec = first_milliseconds / 1000;
  period.it_value.tv_nsec = (first_milliseconds % 1000) * 1000000;
  period.it_interval.tv_sec = every_milliseconds / 1000;
  period.it_interval.tv_nsec = (every_milliseconds % 1000) * 1000000;
  return period;
}

}  // namespace

bool PrepareWriteStallTimer() {
  if (TimerOfThisThread() != nullptr) return true;
  if (!InstallTimerHandler()) return false;
  ThreadTimer* const slot = ClaimFreeSlot(timers);
  if (slot == nullptr) return false;  // more threads than slots: waits for room instead
  const long self = ThisThread();
  // The timer signals this thread alone: a signal for the process could be
  // taken by another thread, whose calls it would interrupt instead.
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = kTimerSignal;
  event.sigev_value.sival_ptr = slot;
#ifdef sigev_notify_thread_id
  event.sigev_notify_thread_id = static_cast<pid_t>(self);
#else
  event._sigev_un._tid = static_cast<pid_t>(self);
#endif
  if (timer_create(CLOCK_MONOTONIC, &event, &slot->timer) != 0) {
    slot->used = false;
    return false;
  }
  slot->timed_out = false;
  slot->thread = self;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, kTimerSignal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  return true;
}

void ReleaseWriteStallTimer() {
  ThreadTimer* slot = TimerOfThisThread();
  if (slot == nullptr) return;
  timer_delete(slot->timer);
  slot->thread = 0;
  slot->used = false;
}

bool ArmWriteStallTimer() {
  ThreadTimer* slot = TimerOfThisThread();
  if (slot == nullptr) return false;
  slot->timed_out = false;
  const itimerspec period = Period(kWriteStallMilliseconds, kWriteStallMilliseconds / 4);
  return timer_settime(slot->timer, 0, &period, nullptr) == 0;
}

void DisarmWriteStallTimer() {
  ThreadTimer* slot = TimerOfThisThread();
  if (slot == nullptr) return;
  const itimerspec stopped{};
  timer_settime(slot->timer, 0, &stopped, nullptr);
}

bool WriteStallTimedOut() {
  const ThreadTimer* slot = TimerOfThisThread();
  return slot != nullptr && slot->timed_out;
}

}  // namespace powersum::platform
