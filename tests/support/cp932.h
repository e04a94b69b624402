// The program's Shift_JIS (CP932) bytes in UTF-8, converted by the C
// library, for comparing the program's UTF-8 output with its own.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstddef>
#include <string>

namespace powersum::testing {

// Whether this system's C library has the CP932 converter (cross roots
// under qemu may lack it); the program refuses UTF-8 output without it.
inline bool HasCp932Converter() {
  const iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(converter);
  return true;
}

inline std::string Cp932ToUtf8(const std::string& bytes) {
  const iconv_t converter = iconv_open("UTF-8", "CP932");
  EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1));
  std::string out(bytes.size() * 3, '\0');
  char* in_pointer = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* out_pointer = out.data();
  std::size_t out_left = out.size();
  EXPECT_NE(iconv(converter, &in_pointer, &in_left, &out_pointer, &out_left),
            static_cast<std::size_t>(-1));
  iconv_close(converter);
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace powersum::testing
