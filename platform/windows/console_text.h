// The Windows console, written in its wide form: whatever its code page, a
// console shows UTF-16 text as it is. Files, pipes and NUL are no console
// and get bytes.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace powersum::platform {

// Whether `handle` is a console (a console's mode can be asked; NUL, a
// character device too, has none).
bool IsConsole(HANDLE handle);

// One wide write of `text`; 0, or the system's error code. The count the
// console reports is not compared: it counts characters, and a rest
// written again would show twice.
int WriteConsoleText(HANDLE console, std::wstring_view text);

// For a fault's handler: allocates nothing, takes no lock, calls no
// converter. `utf8`, made ready at start-up, decoded into a buffer on the
// stack and written a piece at a time.
int WriteConsoleUtf8FromFault(HANDLE console, std::string_view utf8);

// The same for Shift_JIS bytes whose wide form was not made ready: ASCII as
// it is, every other character as a question mark.
int WriteConsoleMarkedFromFault(HANDLE console, const std::uint8_t* bytes, std::size_t size);

}  // namespace powersum::platform
