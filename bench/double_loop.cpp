// The plainest power sum in hardware doubles: k^m by repeated
// multiplication, every product and sum rounded once to a double. Not the
// program's rule (its results may differ in the last bits); only a measure
// of the speed a processor (or an emulator) gives a simple loop, which the
// README sets against the program under qemu-aarch64.
//
// Usage: double_loop M N. Prints the sum with 17 significant digits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: double_loop M N\n");
    return 2;
  }
  const long m = std::strtol(argv[1], nullptr, 10);
  const long long n = std::strtoll(argv[2], nullptr, 10);
  double sum = 0.0;
  for (long long k = 1; k <= n; ++k) {
    double term = 1.0;
    for (long i = 0; i < m; ++i) term *= static_cast<double>(k);
    sum += term;
  }
  std::printf("%.17g\n", sum);
  return 0;
}
