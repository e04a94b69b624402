// The bound on the ending's writes and a fault's report on Windows
// (ending_system.cpp): a write of the ending's that takes nothing for a
// second ends the process by the request; one of a fault's report is
// cancelled, and ends the process a second later should it still be held.
#pragma once

namespace powersum::platform {

// A write of the ending's (or of a fault's report) has taken its bytes:
// while the ending writes out, it has another second for the next one.
// Makes only calls a fault handler may make when the ending does not write
// out.
void EndingWriteTook();

// A fault's report begins on the calling thread: its writes are watched
// from now on. Safe in a fault handler.
void WatchReportWrites();

}  // namespace powersum::platform
