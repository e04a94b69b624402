// The character encoding of everything the program writes: its Shift_JIS
// texts as they are, or their UTF-8 form on every stream.
#pragma once

#include <string_view>

namespace powersum::platform {

enum class OutputEncoding {
  // The program's own bytes on files and pipes; a terminal is shown them in
  // its own character set.
  kShiftJis,
  // UTF-8 on every stream: terminals, files and pipes, standard output and
  // standard error alike.
  kUtf8,
};

// Chosen once, before the process is prepared (PrepareProcess) and before
// the first byte is written; the Shift_JIS default stands until then.
void SelectOutputEncoding(OutputEncoding encoding);
OutputEncoding SelectedOutputEncoding();

// Whether the system can convert the program's texts into `encoding` (a
// Linux system without the CP932 converter of its C library cannot make
// UTF-8).
bool CanWriteEncoding(OutputEncoding encoding);

// The line end of the program's plain-text output beside the dialogue
// (help, version, one-shot results): the platform's own.
#ifdef _WIN32
inline constexpr std::string_view kTextLineEnd = "\r\n";
#else
inline constexpr std::string_view kTextLineEnd = "\n";
#endif

}  // namespace powersum::platform
