// How a run ends, as one model: the states of the run and what each event
// does in each of them (the table stands beside the Linux code,
// platform/linux/ending/ending.cpp, and in docs/architecture.md). The layers
// above see only this: the handler that writes out finished statements,
// the holds around output, and the question whether the run is on its way
// out.
#pragma once

namespace powersum::platform {

// Writes out what finished statements hold and nothing more. Called from a
// signal handler, or where a held signal is let go: it may make only the
// calls a signal handler may make, and must not wait for a lock.
using TerminationHandler = void (*)();

// Routes every signal whose default ends the process (except those the
// program raises itself: SIGPIPE and SIGXFSZ, which become failed writes,
// and the processor faults' signals, which the fault handler takes) to
// the ending, which runs `handler` before the process ends by the signal
// with its default effect. Called first of all, before the first write.
// Windows leaves the console's interrupt to the system.
void InstallTerminationHandler(TerminationHandler handler);
void RemoveTerminationHandler();

// Around every output statement and every write of the output buffer,
// nested: a terminating signal that arrives in between is held until the
// outermost hold ends, so that the statement under way is finished and no
// byte is written twice or mixed with the handler's. The end of the
// outermost hold then ends the process by that signal. Only the thread
// that writes holds. A hold is an object: whatever leaves its scope, a
// return or an exception, lets it go.
void BeginHeldOutput();
void EndHeldOutput();
class HeldOutput {
 public:
  HeldOutput() { BeginHeldOutput(); }
  ~HeldOutput() { EndHeldOutput(); }
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;
};

// Whether the process is on its way out: ended by a signal, a signal held
// for the end of the output under way, or a signal noted while a fatal
// report is made. A write that takes nothing (a pipe whose reader has
// stopped reading) is then given up after a while, so that the end is
// never held up for good.
bool TerminationUnderWay();

// Keeps the terminating signals away from the calling thread (the fast
// sum's helper), so that the ending runs on the thread that writes.
void BlockTerminatingSignals();

// Ends the run at once by `signal`, a signal the program raises itself
// (a write to a pipe whose reader has gone, where the run is to end as
// such programs do): nothing more is written, the terminal gets its modes
// back, and the process ends by the signal's default effect.
[[noreturn]] void EndByOwnSignal(int signal);

}  // namespace powersum::platform
