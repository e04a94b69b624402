// The process as Linux shows it: the program's file, where an address lies
// in the loaded images, standard error as a last resort, and the end.
#include "platform/process.h"

#include <errno.h>
#include <link.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/images.h"
#include "platform/linux/shown_text.h"
#include "platform/linux/terminal_guard.h"
#include "platform/linux/terminal_text.h"
#include "platform/linux/whole_write.h"
#include "platform/module_name.h"
#include "platform/output_encoding.h"

namespace powersum::platform {
namespace {

// The longest file name kept; the report cuts module names far shorter.
constexpr std::size_t kNameLimit = 256;
constexpr std::size_t kImageLimit = 64;

struct Image {
  std::uintptr_t start = 0;  // the lowest address of its first loaded segment
  std::uintptr_t end = 0;    // one past its last loaded byte
  std::array<char, kNameLimit> name{};
  std::size_t name_size = 0;
  bool is_program = false;
};

std::array<char, kNameLimit> program_name{};
std::size_t program_name_size = 0;
// The name as UTF-8 output spells it: room for every byte escaped.
std::array<char, kNameLimit * 4> program_name_utf8{};
std::size_t program_name_utf8_size = 0;
std::array<Image, kImageLimit> images{};
std::size_t image_count = 0;
std::atomic<bool> images_ready{false};

// The part of a path after its last '/'. The separator can never be the
// second byte of a Shift_JIS character (those start at 0x40), so a plain
// byte search is right for any file name.
std::string_view AfterLastSlash(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::size_t CopyName(std::string_view name, std::array<char, kNameLimit>& into) {
  const std::size_t size = std::min(name.size(), into.size());
  std::memcpy(into.data(), name.data(), size);
  return size;
}

// The length of the valid UTF-8 character at the start of `bytes`; 0 when
// none starts there (a stray continuation byte, an overlong form, a
// surrogate, beyond U+10FFFF, or cut short).
std::size_t Utf8CharacterLength(std::string_view bytes) {
  const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;  // the second byte's range, narrowed where the lead demands
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// `name` as UTF-8 output writes it: valid UTF-8 as it is, every byte that
// is not part of a valid character as \xHH, so that the output stays
// UTF-8 and still tells the byte.
std::size_t SpellAsUtf8(std::string_view name, std::array<char, kNameLimit * 4>& into) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  std::size_t size = 0;
  while (!name.empty()) {
    const std::size_t length = Utf8CharacterLength(name);
    if (length > 0) {
      std::memcpy(into.data() + size, name.data(), length);
      size += length;
      name.remove_prefix(length);
      continue;
    }
    const auto byte = static_cast<unsigned char>(name.front());
    const char escape[] = {'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
    std::memcpy(into.data() + size, escape, sizeof escape);
    size += sizeof escape;
    name.remove_prefix(1);
  }
  return size;
}

void RecordProgramName() {
  // The kernel's own record of the program file; argv[0] can be anything.
  // Static: this runs first of all, when the stack may be very small (a
  // stack limit of a few KiB), and once.
  static char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  const std::string_view name =
      length > 0 && static_cast<std::size_t>(length) < sizeof path
          ? AfterLastSlash(std::string_view(path, static_cast<std::size_t>(length)))
          : AfterLastSlash(program_invocation_name);
  program_name_size = CopyName(name, program_name);
  program_name_utf8_size =
      SpellAsUtf8(std::string_view(program_name.data(), program_name_size), program_name_utf8);
}

int RecordImage(dl_phdr_info* info, std::size_t, void*) {
  if (image_count == images.size()) return 1;
  std::uintptr_t low = UINTPTR_MAX;
  std::uintptr_t high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    low = std::min<std::uintptr_t>(low, header.p_vaddr);
    high = std::max<std::uintptr_t>(high, header.p_vaddr + header.p_memsz);
  }
  if (low >= high) return 0;
  Image& image = images[image_count];
  image.start = (info->dlpi_addr + low) & ~static_cast<std::uintptr_t>(getauxval(AT_PAGESZ) - 1);
  image.end = info->dlpi_addr + high;
  // The program's own image is the one that holds its program headers (in
  // a statically linked program as well).
  const bool is_program = reinterpret_cast<std::uintptr_t>(info->dlpi_phdr) == getauxval(AT_PHDR);
  const std::string_view name = is_program
                                    ? std::string_view(program_name.data(), program_name_size)
                                    : AfterLastSlash(info->dlpi_name ? info->dlpi_name : "");
  image.name_size = CopyName(name, image.name);
  image.is_program = is_program;
  if (image.name_size > 0) ++image_count;  // an image the system cannot name is left out
  return 0;
}

// The conversions for the standard streams that are terminals of another
// character set than Shift_JIS; null for the others.
std::unique_ptr<TerminalText> output_text;
std::unique_ptr<TerminalText> error_text;

bool WriteToStandardError(std::string_view bytes, Stall stall) {
  return WriteWhole(&write, STDERR_FILENO, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                    bytes.size(), stall) == 0;
}

}  // namespace

void PrepareImages() {
  if (images_ready.load(std::memory_order_acquire)) return;
  RecordProgramName();
  image_count = 0;
  dl_iterate_phdr(&RecordImage, nullptr);
  images_ready.store(true, std::memory_order_release);
}

std::string_view ProgramFileName() {
  PrepareImages();
  // The Shift_JIS output has always carried the file system's bytes.
  if (SelectedOutputEncoding() == OutputEncoding::kUtf8) {
    return {program_name_utf8.data(), program_name_utf8_size};
  }
  return {program_name.data(), program_name_size};
}

std::string_view MessageModuleName(std::string_view file_name) {
  // File names reach the report as bytes of the program's code page.
  return ModuleFileName(file_name, kBackslashOrColon, &IsShiftJisLeadByte);
}

std::optional<ImageLocation> LocateInImage(const void* address) {
  PrepareImages();
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  if (at == 0) return std::nullopt;
  for (std::size_t i = 0; i < image_count; ++i) {
    const Image& image = images[i];
    if (at >= image.start && at < image.end) {
      // The program's name as the output's encoding spells it.
      const std::string_view name = image.is_program
                                        ? ProgramFileName()
                                        : std::string_view(image.name.data(), image.name_size);
      return ImageLocation{name, at - image.start};
    }
  }
  return std::nullopt;
}

void PrepareProcess() {
  output_text = ShownTextFor(STDOUT_FILENO);
  error_text = ShownTextFor(STDERR_FILENO);
}

std::size_t TerminalForm(StandardStream stream, std::string_view text, char* out,
                         std::size_t capacity) {
  TerminalText* shown = (stream == StandardStream::kOutput ? output_text : error_text).get();
  if (shown != nullptr) return shown->ConvertText(text, out, capacity);
  const std::size_t size = text.size() < capacity ? text.size() : capacity;
  text.copy(out, size);
  return size;
}

void WriteStandardError(std::string_view bytes, TextOrigin origin) {
  if (origin == TextOrigin::kFileSystem) {
    WriteToStandardError(bytes, Stall::kWaitedForWhileRunning);
    return;
  }
  // Four bytes for every byte of Shift_JIS is the most any character set
  // takes (a half-width katakana in GB18030).
  std::string shown(bytes.size() * 4, '\0');
  shown.resize(TerminalForm(StandardStream::kError, bytes, shown.data(), shown.size()));
  WriteToStandardError(shown, Stall::kWaitedForWhileRunning);
}

bool WriteStandardErrorFromFault(std::string_view bytes) {
  return WriteToStandardError(bytes, Stall::kBounded);
}

void WaitForTheEnd() {
  for (;;) pause();
}

void ExitProcess(std::uint32_t status) {
  // No static destructors or atexit handlers: the run has said all it has
  // to say, and this may be reached from a fault handler.
  GiveBackTerminalModes();
  _exit(static_cast<int>(status));
}

void ExitAtOnce(std::uint32_t status) {
  // The terminal is left as the program found it, whatever ends the run.
  GiveBackTerminalModes();
  _exit(static_cast<int>(status));
}

}  // namespace powersum::platform
