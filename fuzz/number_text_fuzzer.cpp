// FormatReal on arbitrary doubles against the x87 unit carrying out the
// same steps. Every bit pattern is taken: its magnitude when it is finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/x87_number_text.h"
#include "text/number_text.h"

namespace {

void CheckValue(double value) {
  const powersum::RealText text = powersum::FormatReal(value);
  if (text.size < 1 || text.size > powersum::kMaxRealText) std::abort();
  const std::string actual(text.bytes, text.size);
  if (actual != powersum::fuzz::X87NumberText(value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reference needs the x87 unit's 64-bit precision (Linux's default).
  if (powersum::testing::X87PrecisionControl() != 3) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(double)) return -1;
  double value;
  std::memcpy(&value, data, sizeof value);
  value = std::fabs(value);
  if (!std::isfinite(value)) return -1;
  CheckValue(value);
  // Whole numbers and their neighbours, where the text is most sensitive.
  const double whole = std::nearbyint(value);
  if (whole != value) CheckValue(whole);
  CheckValue(std::nextafter(whole, 0.0));
  if (whole < 1.7976931348623157e308) CheckValue(std::nextafter(whole, INFINITY));
  return 0;
}
