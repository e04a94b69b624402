// A program's name as the first word of a command that a message suggests
// (`sed 's/$/\r/' FILE | powersum`): as it is where the shell reads it as
// that name, else quoted, so that a name with a blank, a quote or another
// character the shell gives a meaning of its own still names the program.
#pragma once

#include <string>
#include <string_view>

namespace powersum {

// For a POSIX shell: the name as it is when every byte is a letter, a
// digit, one of "_-.,/+:@%" or beyond ASCII (a UTF-8 name such as
// パワー和); otherwise between single quotes, a quote inside as '\''.
// Pure.
std::string PosixCommandWord(std::string_view name);

// For PowerShell: the name as it is when every byte is an ASCII letter, a
// digit or one of "_-.\:"; otherwise the call operator and the name
// between single quotes, a quote inside doubled (& 'power sum.exe').
// Pure.
std::string PowerShellCommandWord(std::string_view name);

// The form of the shell a user of this system types commands into: a POSIX
// shell, or PowerShell on Windows.
inline std::string SystemCommandWord(std::string_view name) {
#ifdef _WIN32
  return PowerShellCommandWord(name);
#else
  return PosixCommandWord(name);
#endif
}

// Whether the word carries quotes of its own, so that a message does not
// put it between quotes again.
bool IsQuotedWord(std::string_view word);

}  // namespace powersum
