// The cross-CPU table's file: one (m, n) pair a line, with the class of
// behaviour it stands for and the text the program prints for its sum.
//
//   <kind> <m> <n> <text>
//
// The text is everything after the third space, exactly as FormatReal
// writes it (the exponent form starts with a space of its own), or
// "EOverflow" when the sum overflows. Lines starting with # are comments.
#pragma once

#include <cstdint>
#include <exception>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace powersum::cross_cpu {

inline constexpr std::string_view kOverflowText = "EOverflow";

inline constexpr std::string_view kTableHeader =
    "# The cross-CPU table: the text printed for the sum of k^m, k = 1 ... n, on\n"
    "# x86-64, checked there against the x87 unit (record_cross_cpu_table).\n"
    "# kind m n text; the text is everything after the third space.\n";

struct Pair {
  std::string kind;  // tiny, magnitude, large, longest, edge, example
  std::int32_t m = 0;
  std::int32_t n = 0;
  std::string text;
};

inline std::string FormatLine(const Pair& pair) {
  return pair.kind + ' ' + std::to_string(pair.m) + ' ' + std::to_string(pair.n) + ' ' + pair.text;
}

// The pairs of the table; false at the first line that is not one.
inline bool ReadTable(std::istream& in, std::vector<Pair>& pairs, std::string& bad_line) {
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    const std::size_t third = second == std::string::npos ? second : line.find(' ', second + 1);
    if (third == std::string::npos || third + 1 >= line.size()) {
      bad_line = line;
      return false;
    }
    Pair pair;
    pair.kind = line.substr(0, first);
    try {
      pair.m = static_cast<std::int32_t>(std::stol(line.substr(first + 1, second - first - 1)));
      pair.n = static_cast<std::int32_t>(std::stol(line.substr(second + 1, third - second - 1)));
    } catch (const std::exception&) {
      bad_line = line;
      return false;
    }
    pair.text = line.substr(third + 1);
    pairs.push_back(pair);
  }
  return true;
}

}  // namespace powersum::cross_cpu
