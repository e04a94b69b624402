// How much of the calling thread's stack is left below the caller.
#pragma once

#include <cstddef>

namespace powersum::platform {

// The bytes between the caller's frame and the lowest address its stack
// may grow to (for the main thread, the stack size limit); SIZE_MAX when
// the system cannot tell.
std::size_t StackRoomLeft();

}  // namespace powersum::platform
