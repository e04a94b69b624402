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

#ifdef _WIN32
// Whether the system can convert the program's texts into `encoding`.
bool CanWriteEncoding(OutputEncoding encoding);
#endif

// Why the texts cannot be written in an encoding.
enum class EncodingProblem {
  kNone,         // they can
  kNoConverter,  // the system has no converter from CP932 to it
  kNoMemory,     // there is no memory for the converter
};

// Makes ready, once and before the first byte is written, everything that
// writing in the selected encoding takes (on Linux the one converter to
// UTF-8, held to the end of the run and shared by every stream), so that
// a run either writes in that encoding from its first byte to its last or
// knows at once why it cannot.
EncodingProblem PrepareOutputEncoding();

// The line end of the program's plain-text output beside the dialogue
// (help, version, one-shot results): the platform's own.
#ifdef _WIN32
inline constexpr std::string_view kTextLineEnd = "\r\n";
#else
inline constexpr std::string_view kTextLineEnd = "\n";
#endif

}  // namespace powersum::platform
