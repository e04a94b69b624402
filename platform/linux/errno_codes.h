// Linux's error numbers: the result codes a failed read or write is
// recorded as, and the number whose text explains one
// (platform/linux_error_codes.h, shared with the WebAssembly platform); and
// the one that is no failure at all.
#pragma once

#include <errno.h>

#include "platform/linux_error_codes.h"

namespace powersum::platform {

// Whether `error` says that a non-blocking descriptor has no room or
// nothing to give now: no failure of the stream, a wait for it.
inline bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace powersum::platform
