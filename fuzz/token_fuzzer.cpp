// ConvertToken against the fuzzers' own reading of the token syntax, on
// any byte string (the console hands it at most 32 token bytes, but the
// converter must hold for every string).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "fuzz/token_reference.h"
#include "text/token.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view token(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int32_t> actual = powersum::ConvertToken(token);
  const std::optional<std::int32_t> expected = powersum::fuzz::ReferenceTokenValue(token);
  if (actual != expected) std::abort();
  return 0;
}
