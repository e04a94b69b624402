// The process as the WebAssembly runtime shows it: the program's name, the
// one image, standard error, the UTF-8 form of the texts, and the end.
#include "platform/process.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ending.h"
#include "platform/module_name.h"
#include "platform/output_encoding.h"
#include "platform/shift_jis.h"
#include "platform/web/runtime.h"
#include "platform/web/utf8_text.h"

namespace powersum::platform {
namespace {

// The name is kept in fixed memory, made at the first call (start-up).
char program_path[1024];
std::string_view program_name;

// The conversion to UTF-8, made ready by PrepareOutputEncoding; standard
// error's own state, so that a character split across two of its writes
// never joins one of standard output's.
std::unique_ptr<Utf8Text> utf8_text;
std::unique_ptr<Utf8Text> error_text;

void WriteAllToStandardError(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = write(STDERR_FILENO, bytes.data(), bytes.size());
    if (count <= 0) return;  // best effort
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

}  // namespace

std::string_view ProgramFileName() {
  if (program_name.empty()) {
    const int size = powersum_program_path(program_path, sizeof program_path);
    const std::string_view path(program_path, static_cast<std::size_t>(std::max(size, 0)));
    const std::size_t slash = path.rfind('/');
    program_name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  }
  return program_name;
}

std::string_view MessageModuleName(std::string_view file_name) {
  return ModuleFileName(file_name, kBackslashOrColon, &IsShiftJisLeadByte);
}

// The program is one module, its code addressed from the module's start:
// every address the report is given lies in it.
std::optional<ImageLocation> LocateInImage(const void* address) {
  if (address == nullptr) return std::nullopt;
  return ImageLocation{ProgramFileName(), reinterpret_cast<std::uintptr_t>(address)};
}

EncodingProblem PrepareOutputEncoding() {
  if (SelectedOutputEncoding() != OutputEncoding::kUtf8 || utf8_text) return EncodingProblem::kNone;
  auto text = std::make_unique<Utf8Text>();
  if (!text->Ready()) return EncodingProblem::kNoConverter;
  utf8_text = std::move(text);
  return EncodingProblem::kNone;
}

void PrepareProcess() {
  ProgramFileName();
  if (SelectedOutputEncoding() == OutputEncoding::kUtf8) error_text = std::make_unique<Utf8Text>();
}

std::size_t TerminalForm(StandardStream, std::string_view text, char* out, std::size_t capacity) {
  std::string utf8;
  if (utf8_text) {
    utf8 = utf8_text->ConvertText(text);
    text = utf8;
  }
  std::size_t size = std::min(text.size(), capacity);
  // Whole characters only: a UTF-8 continuation byte is never left first.
  if (utf8_text && size < text.size()) {
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  }
  text.copy(out, size);
  return size;
}

void WriteStandardError(std::string_view bytes, TextOrigin origin) {
  if (origin == TextOrigin::kProgram && error_text) {
    WriteAllToStandardError(
        error_text->Convert(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return;
  }
  WriteAllToStandardError(bytes);
}

// Standard error is no terminal of another character set here: its texts
// are what the run writes on standard output.
void NoteStandardErrorUnconverted() {}

// The runtime's exit: under Node the process ends with `status`; in the
// page the worker tells the page.
void ExitProcess(std::uint32_t status) { std::exit(static_cast<int>(status)); }

}  // namespace powersum::platform
