// The process as Linux shows it: the program's file, where an address lies
// in the loaded images, standard error as a last resort, and the end.
#include "platform/process.h"

#include <dlfcn.h>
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

// The start of the program's own image: the image that holds its program
// headers. Works for position-independent and fixed-address programs alike.
const void* ProgramImageStart() {
  const auto headers = reinterpret_cast<const void*>(getauxval(AT_PHDR));
  Dl_info info{};
  if (headers == nullptr || dladdr(headers, &info) == 0) return nullptr;
  return info.dli_fbase;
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
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fbase == nullptr) return std::nullopt;
  const auto start = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  ImageLocation location;
  location.offset = reinterpret_cast<std::uintptr_t>(address) - start;
  if (info.dli_fbase == ProgramImageStart()) {
    location.file_name = ProgramFileName();
  } else if (info.dli_fname != nullptr && info.dli_fname[0] != '\0') {
    location.file_name = AfterLastSlash(info.dli_fname);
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
