// The process, above the standard streams: what the ending uses of it, the
// table of loaded images the fault path names an address by. The other
// parts include this header, not the pieces behind it.
#pragma once

#include "platform/linux/process/images.h"
