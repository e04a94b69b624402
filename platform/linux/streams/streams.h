// The standard streams, above the terminal: what the process and the ending
// use of them, the one loop that writes a buffer whole and the timer that
// bounds a stalled write. The other parts include this header, not the
// pieces behind it.
#pragma once

#include "platform/linux/streams/whole_write.h"
#include "platform/linux/streams/write_stall_timer.h"
