// The images loaded into the process, recorded once so that the fault path
// can name the image holding an address without asking the dynamic loader,
// whose lock the faulting thread may hold.
#pragma once

namespace powersum::platform {

// Records the program's file name and every loaded image (their address
// ranges and file names). Called at start-up, before the fault handler is
// installed, and by the first lookup in ordinary code; later calls do nothing.
void PrepareImages();

}  // namespace powersum::platform
