// The process as Linux shows it: the program's file, where an address lies
// in the loaded images, standard error as a last resort, and the end.
#include "platform/process.h"

#include <link.h>
#include <signal.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/terminal_text.h"
#include "platform/module_name.h"

namespace powersum::platform {
namespace {

// The part of a path after its last '/'. The separator can never be the
// second byte of a Shift_JIS character (those start at 0x40), so a plain
// byte search is right for any file name.
std::string AfterLastSlash(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The loaded image that holds an address, as the dynamic loader lists them
// (also in a statically linked program, which has no dladdr).
struct ImageSearch {
  std::uintptr_t address = 0;
  bool found = false;
  std::uintptr_t start = 0;  // the page where the image's first segment lies
  const char* name = nullptr;
  bool is_program = false;
};

int FindImage(dl_phdr_info* info, std::size_t, void* data) {
  auto& search = *static_cast<ImageSearch*>(data);
  std::uintptr_t lowest = UINTPTR_MAX;
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    const std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
    if (begin < lowest) lowest = begin;
    if (search.address >= begin && search.address - begin < header.p_memsz) holds = true;
  }
  if (!holds) return 0;
  search.found = true;
  search.start = lowest & ~static_cast<std::uintptr_t>(getauxval(AT_PAGESZ) - 1);
  search.name = info->dlpi_name;
  // The program's own image is the one that holds its program headers.
  search.is_program = reinterpret_cast<std::uintptr_t>(info->dlpi_phdr) == getauxval(AT_PHDR);
  return 1;
}

// The conversions for the standard streams that are terminals of another
// character set than Shift_JIS; null for the others.
std::unique_ptr<TerminalText> output_text;
std::unique_ptr<TerminalText> error_text;

void WriteAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

std::string ProgramFileName() {
  // The kernel's own record of the program file; argv[0] can be anything.
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof path) {
    return AfterLastSlash(std::string_view(path, static_cast<std::size_t>(length)));
  }
  return AfterLastSlash(program_invocation_name);
}

std::string MessageModuleName(std::string_view file_name) {
  // File names reach the report as bytes of the program's code page.
  return std::string(ModuleFileName(file_name, kBackslashOrColon, &IsShiftJisLeadByte));
}

std::optional<ImageLocation> LocateInImage(const void* address) {
  if (address == nullptr) return std::nullopt;
  ImageSearch search;
  search.address = reinterpret_cast<std::uintptr_t>(address);
  dl_iterate_phdr(&FindImage, &search);
  if (!search.found) return std::nullopt;
  ImageLocation location;
  location.offset = search.address - search.start;
  if (search.is_program) {
    location.file_name = ProgramFileName();
  } else if (search.name != nullptr && search.name[0] != '\0') {
    location.file_name = AfterLastSlash(search.name);
  } else {
    return std::nullopt;  // an image the system cannot name
  }
  return location;
}

void PrepareProcess() {
  // A write to a pipe whose reader has gone must fail with EPIPE, so that
  // the console records it like any other failed write, instead of the
  // process being killed by SIGPIPE.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  output_text = TerminalTextFor(STDOUT_FILENO);
  error_text = TerminalTextFor(STDERR_FILENO);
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
    WriteAllTo(STDERR_FILENO, bytes);
    return;
  }
  // Four bytes for every byte of Shift_JIS is the most any character set
  // takes (a half-width katakana in GB18030).
  std::string shown(bytes.size() * 4, '\0');
  shown.resize(TerminalForm(StandardStream::kError, bytes, shown.data(), shown.size()));
  WriteAllTo(STDERR_FILENO, shown);
}

void ExitProcess(std::uint32_t status) {
  // No static destructors or atexit handlers: the run has said all it has
  // to say, and this may be reached from a fault handler.
  _exit(static_cast<int>(status));
}

}  // namespace powersum::platform
