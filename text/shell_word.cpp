#include "text/shell_word.h"

#include <algorithm>

namespace powersum {
namespace {

bool IsAsciiLetterOrDigit(unsigned char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= 'a' && byte <= 'z');
}

// Whether every byte of `name` is a letter or digit, one of `marks`, or
// (with `beyond_ascii`) any byte above 0x7F.
bool StandsAsItIs(std::string_view name, std::string_view marks, bool beyond_ascii) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return IsAsciiLetterOrDigit(byte) || marks.find(c) != std::string_view::npos ||
           (beyond_ascii && byte > 0x7F);
  });
}

// `name` between single quotes, each quote inside written as `quote`.
std::string SingleQuoted(std::string_view name, std::string_view quote) {
  std::string word = "'";
  for (const char c : name) {
    if (c == '\'') {
      word += quote;
    } else {
      word += c;
    }
  }
  return word + "'";
}

}  // namespace

std::string PosixCommandWord(std::string_view name) {
  if (StandsAsItIs(name, "_-.,/+:@%", true)) return std::string(name);
  return SingleQuoted(name, "'\\''");
}

std::string PowerShellCommandWord(std::string_view name) {
  if (StandsAsItIs(name, "_-.\\:", false)) return std::string(name);
  return "& " + SingleQuoted(name, "''");
}

bool IsQuotedWord(std::string_view word) { return word.find('\'') != std::string_view::npos; }

}  // namespace powersum
