#include "platform/module_name.h"

#include <cstddef>
#include <string_view>

namespace powersum::platform {

std::string_view ModuleFileName(std::string_view path, std::string_view separators,
                                LeadBytePredicate is_lead_byte) {
  std::size_t name_start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (is_lead_byte(byte)) {
      // The next byte is this character's second half, whatever its value;
      // a lead byte at the very end stands alone.
      ++i;
    } else if (separators.find(path[i]) != std::string_view::npos) {
      name_start = i + 1;
    }
  }
  return path.substr(name_start);
}

}  // namespace powersum::platform
