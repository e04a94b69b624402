// What the system reports about a processor fault: the one record of it,
// from the platform's fault handlers up to the error it becomes.
#pragma once

#include <cstdint>

namespace powersum::platform {

// In the terms of the Windows status codes the error classes are keyed on
// (status_codes.h).
struct ProcessorFault {
  std::uint32_t status_code = 0;
  const void* code_address = nullptr;
  bool is_write = false;           // access violations only
  const void* accessed = nullptr;  // access violations only
};

}  // namespace powersum::platform
