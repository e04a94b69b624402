// A short text built in place: the console's number texts are made without
// allocating, in a fixed area as large as their longest text.
#pragma once

#include <cstddef>
#include <string_view>

namespace powersum {

template <std::size_t kCapacity>
struct FixedText {
  char bytes[kCapacity];
  std::size_t size = 0;

  std::string_view View() const { return {bytes, size}; }
};

}  // namespace powersum
