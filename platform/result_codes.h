// The result codes of console I/O that the program names, by number.
//
// A failed read or write is recorded with the system's own error code, and
// the report's message comes from the I/O message table (errors/), which
// gives some codes a text of their own. The names here are those codes,
// the Windows codes that Linux's error numbers become where their own
// number is a code of another meaning, and the codes the console records
// itself. Any other code goes through unchanged and unnamed.
#pragma once

#include <cstdint>

namespace powersum::platform {

// Codes with a row of their own in the I/O message table.
inline constexpr std::int32_t kFileNotFound = 2;      // ERROR_FILE_NOT_FOUND
inline constexpr std::int32_t kInvalidFileName = 3;   // ERROR_PATH_NOT_FOUND
inline constexpr std::int32_t kTooManyOpenFiles = 4;  // ERROR_TOO_MANY_OPEN_FILES
inline constexpr std::int32_t kAccessDenied = 5;      // ERROR_ACCESS_DENIED
inline constexpr std::int32_t kReadPastEnd = 100;     // a read behind the end of a file
inline constexpr std::int32_t kDiskFull = 101;        // a write that found no room
inline constexpr std::int32_t kInvalidNumber = 106;   // the console's: no valid integer

// The console's own codes, which take the message table's fallback.
inline constexpr std::int32_t kOutputNotOpen = 103;     // a statement ended, output not open
inline constexpr std::int32_t kInputNotOpen = 104;      // a read, input not open
inline constexpr std::int32_t kOutputCannotOpen = 105;  // a write, output not open

// Windows codes that stand for Linux's error numbers of the same meaning.
inline constexpr std::int32_t kWriteFault = 29;             // ERROR_WRITE_FAULT
inline constexpr std::int32_t kReadFault = 30;              // ERROR_READ_FAULT
inline constexpr std::int32_t kInterrupted = 10004;         // WSAEINTR
inline constexpr std::int32_t kNetworkDown = 10050;         // WSAENETDOWN
inline constexpr std::int32_t kNetworkUnreachable = 10051;  // WSAENETUNREACH
inline constexpr std::int32_t kAlreadyConnected = 10056;    // WSAEISCONN

}  // namespace powersum::platform
