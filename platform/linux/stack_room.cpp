#include "platform/linux/stack_room.h"

#include <pthread.h>
#include <sys/mman.h>

#include <cstdint>

namespace powersum::platform {

// Not inlined, so that its frame lies below the caller's.
[[gnu::noinline]] std::size_t StackRoomLeft() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return SIZE_MAX;
  void* low = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attributes, &low, &size) == 0;
  pthread_attr_destroy(&attributes);
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const auto bottom = reinterpret_cast<std::uintptr_t>(low);
  if (!known || here < bottom) return SIZE_MAX;
  return here - bottom;
}

bool AddressSpaceCanGive(std::size_t size) {
  // Writable, so that the data limit (ulimit -d) counts it as well as the
  // address-space limit; never touched, so no memory is used.
  void* room = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return false;
  munmap(room, size);
  return true;
}

}  // namespace powersum::platform
