#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace powersum::testing {

// Every byte of the file at `path`, read in binary mode so that no line end
// is translated; empty when it cannot be opened.
inline std::string ReadFileBytes(const std::string& path) {
  std::string bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, n);
    std::fclose(file);
  }
  return bytes;
}

}  // namespace powersum::testing
