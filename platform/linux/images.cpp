// Where an address lies in the loaded images: the table of their address
// ranges and names, made once, which the fault path reads without a lock.
#include "platform/linux/images.h"

#include <link.h>
#include <sys/auxv.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/linux/program_name.h"
#include "platform/module_name.h"
#include "platform/process.h"
#include "platform/shift_jis.h"

namespace powersum::platform {
namespace {

constexpr std::size_t kImageLimit = 64;

struct Image {
  std::uintptr_t start = 0;  // the lowest address of its first loaded segment
  std::uintptr_t end = 0;    // one past its last loaded byte
  std::array<char, kFileNameLimit> name{};
  std::size_t name_size = 0;
  bool is_program = false;
};

std::array<Image, kImageLimit> images{};
std::size_t image_count = 0;
std::atomic<bool> images_ready{false};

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
  const std::string_view name =
      is_program ? ProgramFileSystemName() : AfterLastSlash(info->dlpi_name ? info->dlpi_name : "");
  image.name_size = CopyFileName(name, image.name);
  image.is_program = is_program;
  if (image.name_size > 0) ++image_count;  // an image the system cannot name is left out
  return 0;
}

}  // namespace

void PrepareImages() {
  if (images_ready.load(std::memory_order_acquire)) return;
  RecordProgramName();
  image_count = 0;
  dl_iterate_phdr(&RecordImage, nullptr);
  images_ready.store(true, std::memory_order_release);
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

}  // namespace powersum::platform
