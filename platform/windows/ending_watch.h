// The bound on the ending's writes on Windows (ending_system.cpp): a write
// of the ending's that takes nothing for a second ends the process by the
// request.
#pragma once

namespace powersum::platform {

// A write of the ending's (or of a fault's report) has taken its bytes:
// while the ending writes out, it has another second for the next one.
// Makes only calls a fault handler may make when the ending does not write
// out.
void EndingWriteTook();

}  // namespace powersum::platform
