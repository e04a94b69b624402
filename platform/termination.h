// Signals that end the process from outside (Ctrl+C, kill, timeout): the
// output that whole statements have finished is written out first, then
// the process ends by the same signal, so that its parent still sees it.
#pragma once

namespace powersum::platform {

// Writes out what finished statements hold and nothing more. Called from a
// signal handler, or where a held signal is let go: it may make only the
// calls a signal handler may make, and must not wait for a lock.
using TerminationHandler = void (*)();

// Routes the terminating signals (on Linux INT, TERM, HUP, QUIT, ALRM, USR1
// and USR2) to `handler`, which runs before the process ends by the signal
// with its default effect. First of all, a write to a pipe whose reader has
// gone fails with EPIPE, and one past the file-size limit with EFBIG, so
// that the console records them like any other failed write, instead of
// the process being killed by SIGPIPE or SIGXFSZ. A second terminating signal while the handler
// writes takes its default effect at once. Windows leaves the console's
// interrupt to the system.
void InstallTerminationHandler(TerminationHandler handler);
void RemoveTerminationHandler();

// Around every output statement and every write of the output buffer,
// nested: a terminating signal that arrives in between is held until the
// outermost hold ends, so that the statement under way is finished and no
// byte is written twice or mixed with the handler's. EndHeldOutput then
// ends the process by that signal. Only the thread that writes holds.
void BeginHeldOutput();
void EndHeldOutput();

// Whether the process is being ended by a signal, or a signal is held for
// the end of the output under way: a write that takes nothing (a pipe
// whose reader has stopped reading) is then given up after a while, so
// that the end is never held up for good.
bool TerminationUnderWay();

// Keeps the terminating signals away from the calling thread (the fast
// sum's helper), so that the handler runs on the thread that writes.
void BlockTerminatingSignals();

}  // namespace powersum::platform
