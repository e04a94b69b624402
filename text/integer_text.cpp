#include "text/integer_text.h"

namespace powersum {

IntegerText FormatInteger(std::int32_t value) {
  // The magnitude in 64 bits, so that -2147483648 needs no special case.
  std::int64_t wide = value;
  std::uint64_t magnitude = static_cast<std::uint64_t>(wide < 0 ? -wide : wide);

  char reversed[kMaxIntegerText];
  std::size_t digits = 0;
  do {
    reversed[digits++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);

  IntegerText text;
  if (value < 0) text.bytes[text.size++] = '-';
  while (digits > 0) text.bytes[text.size++] = reversed[--digits];
  return text;
}

}  // namespace powersum
