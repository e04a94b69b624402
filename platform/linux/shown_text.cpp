#include "platform/linux/shown_text.h"

#include <errno.h>
#include <sys/mman.h>

#include <cstddef>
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

// The address space loading the converter's module takes, with room to
// spare (glibc's CP932 module is some 100 KiB, mapped with its tables).
constexpr std::size_t kConverterRoom = 1u << 20;

// Whether the process can map `size` more bytes; no memory is touched.
bool AddressSpaceCanGive(std::size_t size) {
  void* room = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return false;
  munmap(room, size);
  return true;
}

}  // namespace

EncodingProblem PrepareOutputEncoding() {
  if (SelectedOutputEncoding() != OutputEncoding::kUtf8 || utf8_text) return EncodingProblem::kNone;
  try {
    auto text = std::make_unique<TerminalText>(std::string(kUtf8), TerminalText::Fallback::kNone);
    if (!text->Ready()) {
      // The C library says "no such conversion" also when it could not map
      // the converter's module for want of address space.
      return text->OutOfMemory() || !AddressSpaceCanGive(kConverterRoom)
                 ? EncodingProblem::kNoMemory
                 : EncodingProblem::kNoConverter;
    }
    utf8_text = std::move(text);
    return EncodingProblem::kNone;
  } catch (const std::bad_alloc&) {
    return EncodingProblem::kNoMemory;
  }
}

std::unique_ptr<TerminalText> ShownTextFor(int fd) {
  if (SelectedOutputEncoding() != OutputEncoding::kUtf8) return TerminalTextFor(fd);
  // Without memory for this stream's own state the run cannot go on in
  // UTF-8: the heap's error (std::bad_alloc) ends it, rather than the
  // stream falling back to Shift_JIS.
  if (utf8_text) return TerminalText::Sharing(*utf8_text);
  auto text = std::make_unique<TerminalText>(std::string(kUtf8), TerminalText::Fallback::kNone);
  if (!text->Ready()) return nullptr;
  return text;
}

}  // namespace powersum::platform
