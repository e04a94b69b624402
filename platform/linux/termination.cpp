// Terminating signals on Linux.
#include "platform/termination.h"

#include <errno.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/exit_status.h"
#include "platform/process.h"

namespace powersum::platform {
namespace {

constexpr std::array<int, 7> kTerminatingSignals = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT,
                                                    SIGALRM, SIGUSR1, SIGUSR2};

std::atomic<TerminationHandler> termination_handler{nullptr};
std::array<struct sigaction, kTerminatingSignals.size()> previous_actions{};
bool installed = false;

// How deep the output under way holds the signals (an output statement, a
// write of the buffer); a signal that comes meanwhile waits in
// `held_signal` for its end. `ending` is set once the process is on its way
// out by a signal.
std::atomic<int> holds{0};
std::atomic<int> held_signal{0};
std::atomic<bool> ending{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

sigset_t TerminatingSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kTerminatingSignals) sigaddset(&set, signal);
  return set;
}

void SetDefaultActions() {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (const int signal : kTerminatingSignals) sigaction(signal, &fallback, nullptr);
}

// Only calls a signal handler may make: sigaction, sigprocmask, raise,
// _exit, and the handler's own writes.
[[noreturn]] void EndBySignal(int signal) {
  ending = true;
  // From here a second signal ends the process at once: someone who asks
  // twice does not wait for a slow write.
  SetDefaultActions();
  const sigset_t set = TerminatingSet();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  if (const TerminationHandler handler = termination_handler.load()) handler();
  raise(signal);
  ExitAtOnce(ExitStatusOfSignal(signal));  // not reached: every default ends
}

void OnTerminatingSignal(int signal) {
  if (holds > 0) {
    // The writing thread ends the process when its output is done; until
    // then a second signal is not held. The interrupted write goes on to
    // read errno.
    const int saved_errno = errno;
    held_signal = signal;
    SetDefaultActions();
    errno = saved_errno;
    return;
  }
  EndBySignal(signal);
}

void IgnoreFailedWriteSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace

void InstallTerminationHandler(TerminationHandler handler) {
  termination_handler = handler;
  // First of all: even reading the process's own records can be a write
  // under an emulator (qemu writes /proc/self/maps into a file of its own).
  IgnoreFailedWriteSignals();
  if (installed) return;
  struct sigaction action {};
  action.sa_handler = &OnTerminatingSignal;
  // No SA_RESTART: a write the signal interrupts comes back at once, and
  // the writer decides whether to go on.
  action.sa_flags = 0;
  action.sa_mask = TerminatingSet();
  for (std::size_t i = 0; i < kTerminatingSignals.size(); ++i) {
    sigaction(kTerminatingSignals[i], nullptr, &previous_actions[i]);
    // A signal the parent had ignored (nohup, a background job's SIGINT)
    // stays ignored.
    if (previous_actions[i].sa_handler == SIG_IGN) continue;
    sigaction(kTerminatingSignals[i], &action, nullptr);
  }
  installed = true;
}

void RemoveTerminationHandler() {
  if (!installed) return;
  for (std::size_t i = 0; i < kTerminatingSignals.size(); ++i) {
    sigaction(kTerminatingSignals[i], &previous_actions[i], nullptr);
  }
  termination_handler = nullptr;
  installed = false;
}

void BeginHeldOutput() { ++holds; }

void EndHeldOutput() {
  if (holds.fetch_sub(1) > 1) return;
  if (const int held = held_signal.exchange(0); held != 0) EndBySignal(held);
}

bool TerminationUnderWay() { return ending || held_signal != 0; }

void BlockTerminatingSignals() {
  const sigset_t set = TerminatingSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace powersum::platform
