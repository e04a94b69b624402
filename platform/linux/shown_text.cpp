#include "platform/linux/shown_text.h"

#include <unistd.h>

#include <array>
#include <new>
#include <string>

#include "platform/output_encoding.h"

namespace powersum::platform {
namespace {

constexpr char kUtf8[] = "UTF-8";

// The run's converter to UTF-8, opened before the first byte is written
// and kept to the end. Every stream converts through it: a converter
// opened later, when the first byte is written, could fail for want of
// memory, and that stream would get the Shift_JIS bytes after all.
std::unique_ptr<TerminalText> utf8_text;

// The conversion for a terminal on standard output or standard error,
// opened once for both: the user's locale names one character set for
// every terminal, and a second converter could fail for want of memory
// where the first did not, showing one stream converted and the other not.
std::unique_ptr<TerminalText> terminal_text;
bool terminal_text_opened = false;

// Standard output's and standard error's conversions, by descriptor.
std::array<std::unique_ptr<TerminalText>, 3> standard_texts;
bool standard_texts_prepared = false;

bool IsStandardOutputOrError(int fd) { return fd == STDOUT_FILENO || fd == STDERR_FILENO; }

std::unique_ptr<TerminalText> OpenShownText(int fd) {
  if (SelectedOutputEncoding() != OutputEncoding::kUtf8) {
    if (!IsStandardOutputOrError(fd)) return TerminalTextFor(fd);
    if (isatty(fd) != 1) return nullptr;
    if (!terminal_text_opened) {
      terminal_text = TerminalTextFor(fd);
      terminal_text_opened = true;
    }
    return terminal_text ? TerminalText::Sharing(*terminal_text) : nullptr;
  }
  // Without memory for this stream's own state the run cannot go on in
  // UTF-8: the heap's error (std::bad_alloc) ends it, rather than the
  // stream falling back to Shift_JIS. The converter the first stream opens
  // serves the second too.
  if (!utf8_text) {
    auto text = std::make_unique<TerminalText>(std::string(kUtf8), TerminalText::Fallback::kNone);
    if (!text->Ready()) return nullptr;
    utf8_text = std::move(text);
  }
  return TerminalText::Sharing(*utf8_text);
}

}  // namespace

EncodingProblem PrepareOutputEncoding() {
  if (SelectedOutputEncoding() != OutputEncoding::kUtf8 || utf8_text) return EncodingProblem::kNone;
  try {
    auto text = std::make_unique<TerminalText>(std::string(kUtf8), TerminalText::Fallback::kNone);
    if (!text->Ready()) {
      return text->OutOfMemory() ? EncodingProblem::kNoMemory : EncodingProblem::kNoConverter;
    }
    utf8_text = std::move(text);
    return EncodingProblem::kNone;
  } catch (const std::bad_alloc&) {
    return EncodingProblem::kNoMemory;
  }
}

void PrepareStandardShownTexts() {
  if (standard_texts_prepared) return;
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) standard_texts[fd] = OpenShownText(fd);
  standard_texts_prepared = true;
}

TerminalText* StandardShownText(int fd) {
  return IsStandardOutputOrError(fd) ? standard_texts[fd].get() : nullptr;
}

std::unique_ptr<TerminalText> ShownTextFor(int fd) {
  if (!IsStandardOutputOrError(fd) || !standard_texts_prepared) return OpenShownText(fd);
  const TerminalText* prepared = standard_texts[fd].get();
  return prepared ? TerminalText::Sharing(*prepared) : nullptr;
}

}  // namespace powersum::platform
