// The room left for what a piece of the run takes from the system: the
// calling thread's stack below the caller, and the process's address space.
#pragma once

#include <cstddef>

namespace powersum::platform {

// The bytes between the caller's frame and the lowest address its stack
// may grow to (for the main thread, the stack size limit); SIZE_MAX when
// the system cannot tell.
std::size_t StackRoomLeft();

// Whether the process can map `size` more bytes of writable memory now
// (its limits, ulimit -v and ulimit -d, leave room for them); no memory is
// touched. Libraries
// that cannot say "no memory" (the C library's converters call a module
// they could not map "no such conversion"; the terminal database ends the
// process when it finds no memory) are only called with this room at hand.
bool AddressSpaceCanGive(std::size_t size);

}  // namespace powersum::platform
