#include "platform/linux/shown_text.h"

#include <string>

#include "platform/output_encoding.h"

namespace powersum::platform {

bool CanWriteEncoding(OutputEncoding encoding) {
  return encoding == OutputEncoding::kShiftJis || TerminalText(std::string("UTF-8")).Ready();
}

std::unique_ptr<TerminalText> ShownTextFor(int fd) {
  if (SelectedOutputEncoding() != OutputEncoding::kUtf8) return TerminalTextFor(fd);
  auto text = std::make_unique<TerminalText>(std::string("UTF-8"));
  if (!text->Ready()) return nullptr;
  return text;
}

}  // namespace powersum::platform
