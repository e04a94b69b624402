// std::bit_cast for the WebAssembly build, whose C++ library (libc++ 13,
// with Debian's emscripten 3.1.6) predates it: the compiler's own builtin,
// which the library's later versions call as well. Put ahead of every file
// of that build by the compiler (-include), and nothing where the library
// has it.
#pragma once

#include <version>

#if !defined(__cpp_lib_bit_cast)
namespace std {

template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}

}  // namespace std
#endif
