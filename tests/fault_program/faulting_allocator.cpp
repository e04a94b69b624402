// A test-only allocator, loaded with LD_PRELOAD: every allocation of the
// process goes through one lock, and a request for exactly 0x7E57 bytes
// faults while holding it, as a corrupted heap makes the real allocator
// fault. A fault handler that allocates then waits on the lock for ever.
//
// A bump allocator over static memory: it calls nothing, so it needs no
// other allocator to start, and it never gives memory back.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t kFaultingSize = 0x7E57;
constexpr std::size_t kArenaSize = std::size_t{256} << 20;
constexpr std::size_t kHeader = 16;  // the block's size, kept in front of it

alignas(64) unsigned char arena[kArenaSize];
std::size_t used = 0;
bool locked = false;

void Lock() {
  while (__atomic_test_and_set(&locked, __ATOMIC_ACQUIRE)) {
  }
}
void Unlock() { __atomic_clear(&locked, __ATOMIC_RELEASE); }

void* Allocate(std::size_t size, std::size_t alignment) {
  if (alignment < kHeader) alignment = kHeader;
  Lock();
  if (size == kFaultingSize) {
    volatile std::uintptr_t bad = 0x10;
    *reinterpret_cast<volatile int*>(bad) = 1;  // with the lock held
  }
  std::size_t start = (used + kHeader + alignment - 1) / alignment * alignment;
  if (start + size > kArenaSize || size > kArenaSize) {
    Unlock();
    errno = ENOMEM;
    return nullptr;
  }
  used = start + size;
  std::memcpy(arena + start - sizeof size, &size, sizeof size);
  Unlock();
  return arena + start;
}

std::size_t SizeOf(void* block) {
  std::size_t size;
  std::memcpy(&size, static_cast<unsigned char*>(block) - sizeof size, sizeof size);
  return size;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return Allocate(size, kHeader); }

void free(void* block) {
  // Nothing is given back, but a free takes the lock as the real one does.
  if (block == nullptr) return;
  Lock();
  Unlock();
}

void* calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  return Allocate(count * size, kHeader);  // the arena starts zeroed and is never reused
}

void* realloc(void* block, std::size_t size) {
  void* moved = Allocate(size, kHeader);
  if (moved != nullptr && block != nullptr) {
    const std::size_t old_size = SizeOf(block);
    std::memcpy(moved, block, old_size < size ? old_size : size);
  }
  return moved;
}

void* memalign(std::size_t alignment, std::size_t size) { return Allocate(size, alignment); }

void* aligned_alloc(std::size_t alignment, std::size_t size) { return Allocate(size, alignment); }

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  void* block = Allocate(size, alignment);
  if (block == nullptr) return ENOMEM;
  *result = block;
  return 0;
}

void* valloc(std::size_t size) { return Allocate(size, 4096); }

void* pvalloc(std::size_t size) { return Allocate((size + 4095) / 4096 * 4096, 4096); }

std::size_t malloc_usable_size(void* block) { return block ? SizeOf(block) : 0; }

}  // extern "C"
