// A slot of a fixed table that a thread claims for itself: tables kept for
// every thread that the signal handlers read, which must not allocate.
#pragma once

namespace powersum::platform {

// Claims the first slot of `slots` whose atomic `used` flag is still false,
// by setting it; safe against other threads claiming at the same time. Null
// when every slot is taken.
template <typename Slots>
auto ClaimFreeSlot(Slots& slots) -> decltype(&*slots.begin()) {
  for (auto& candidate : slots) {
    bool expected = false;
    if (candidate.used.compare_exchange_strong(expected, true)) return &candidate;
  }
  return nullptr;
}

}  // namespace powersum::platform
