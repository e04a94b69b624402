// What each system gives the ending's model (platform/ending.cpp): a few
// primitives, and nothing of the model's logic. The model calls them; each
// system's file implements them (linux/ending_system.cpp,
// windows/ending_system.cpp). A request is the system's own code for it: a
// signal number on a POSIX system, a console control event on Windows.
#pragma once

#include <cstdint>

namespace powersum::platform::ending_system {

using Request = int;

// The calling thread's identity, never 0. Safe in a fault handler (no
// thread-local storage, which some systems make on first use).
std::uintptr_t ThisThread();

// What the ending's thread waits for.
struct Event {
  enum class Kind {
    kRequest,  // a request to end the run
    kWake,     // Wake() from another thread
    kTick,     // a second has passed (only while ticking)
  };
  Kind kind = Kind::kWake;
  Request request = 0;  // for kRequest
};

// Starts the ending's thread, which runs `body` and never returns, and
// routes every request to it. Called once, before any other thread starts.
// False when no thread can be had: requests then keep the system's default
// effect (the process ends at once, nothing is written out).
bool StartThread(void (*body)());

// On the ending's thread: waits for the next event. With `ticking`, a tick
// comes whenever a second has passed since ticking began or since the last
// tick, whatever else comes meanwhile. A request sent before a Wake() is
// returned before that wake.
Event NextEvent(bool ticking);

// From any thread but the ending's, in ordinary code: a kWake for the
// ending's thread. Several wakes may come as one.
void Wake();

// The run leaves job control for good: nothing stops it any more, and a
// standard stream that is a terminal of another job is given up: no later
// write reaches it, and no write that another thread makes again. True
// when a stream was given up (a write under way on another thread may
// still be inside the system, which only the process's end stops).
bool LeaveJobControl();

// Gives the terminal the modes it had before a line was edited, while the
// run's own job holds it.
void GiveTerminalBack();

// From now on, on the ending's thread, a further request ends the process
// at once by it, as the system would, and a write of the ending's that
// takes nothing for a second ends it at once by `request`; the ending then
// writes out.
void LetRequestsEndAtOnce(Request request);

// Ends the process by `request`, as the system would have ended it. Safe in
// a fault handler.
[[noreturn]] void EndBy(Request request);

}  // namespace powersum::platform::ending_system

namespace powersum::platform {

// What a write of the thread that writes tells the model (ordinary code):
// a write begins, takes bytes, ends. A write under way that takes nothing
// for a second, while a request waits for the statement, ends the run.
void NoteWriteBegins();
void NoteWriteTook();
void NoteWriteEnds();

// Before a write to a terminal that another job holds: every request sent
// before this call is taken first, so that a stream the ending gives up is
// given up before the write. Returns at once on the ending's thread, or
// without one.
void AskEndingFirst();

// For the system's fault handler: whether the ending writes out now (a
// fault's signal that another process sent then ends the process at once by
// it, as any further request does). Safe in a fault handler.
bool EndingWritesOut();

}  // namespace powersum::platform
