// The plain sequential power sum that the fast one is measured against: one
// term after another on the x87 unit, every product and sum formed in long
// double (64-bit significand under Linux's default precision control) and
// stored as a double. Benchmark code only, never part of the program.
//
// Usage: reference_loop M N. Prints the result line as the program prints
// it (Shift_JIS, CR LF), or "overflow at k = K" and exits with status 1.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dialogue/texts.h"
#include "text/number_text.h"

static_assert(LDBL_MANT_DIG == 64, "the reference needs the x87 extended format as long double");

namespace {

// A product or sum in extended precision, stored as a double.
inline double Stored(long double value) { return static_cast<double>(value); }

bool PowerOf(double base, std::int32_t exponent, double& result) {
  result = 1.0;
  double power = base;
  for (;;) {
    if (exponent % 2 != 0) {
      result = Stored(static_cast<long double>(result) * power);
      if (std::isinf(result)) return false;
    }
    exponent /= 2;
    if (exponent == 0) return true;
    power = Stored(static_cast<long double>(power) * power);
    if (std::isinf(power)) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: reference_loop M N\n");
    return 2;
  }
  const auto m = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
  const auto n = static_cast<std::int32_t>(std::strtol(argv[2], nullptr, 10));
  double sum = 0.0;
  for (std::int64_t k = 1; k <= n; ++k) {
    double term;
    if (PowerOf(static_cast<double>(k), m, term))
      sum = Stored(static_cast<long double>(term) + sum);
    if (!(sum <= DBL_MAX) || std::isinf(term)) {
      std::printf("overflow at k = %lld\n", static_cast<long long>(k));
      return 1;
    }
  }
  const powersum::RealText text = powersum::FormatReal(sum);
  using namespace powersum::texts;
  std::string line;
  line.append(kResultHead).append(std::to_string(m)).append(kResultMiddle);
  line.append(std::to_string(n)).append(kResultTail).append(text.bytes, text.size).append("\r\n");
  std::fwrite(line.data(), 1, line.size(), stdout);
  return 0;
}
