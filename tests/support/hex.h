// Byte strings written as hexadecimal, the way byte tables are read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace powersum::testing {

// "82 AA 20" -> the three bytes; spaces between pairs are optional.
inline std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    i += 2;
  }
  return bytes;
}

}  // namespace powersum::testing
