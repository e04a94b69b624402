#include "platform/windows/prepared_output.h"

#include <string>

namespace powersum::platform {

void PreparedOutput::Add(const std::uint8_t* bytes, std::size_t size) {
  if (!whole_) return;
  const std::wstring wide = pieces_.Convert(bytes, size);
  const std::string utf8 = WideToUtf8(wide);
  if (wide.size() > wide_.size() - wide_size_ || utf8.size() > utf8_.size() - utf8_size_) {
    whole_ = false;
    return;
  }
  wide.copy(wide_.data() + wide_size_, wide.size());
  utf8.copy(utf8_.data() + utf8_size_, utf8.size());
  // The forms first, then their sizes: a fault in between finds the old
  // forms.
  wide_size_ += wide.size();
  utf8_size_ += utf8.size();
  buffered_ += size;
}

void PreparedOutput::Restart(const Cp932Pieces& stream) {
  wide_size_ = 0;
  utf8_size_ = 0;
  buffered_ = 0;
  pieces_ = stream;
  whole_ = true;
}

PreparedOutput::Form PreparedOutput::FormOf(std::size_t size) const {
  // A lead byte held back at the end would be lost: the form stands for the
  // buffer only when it ends with a whole character.
  if (!whole_ || size != buffered_ || pieces_.HoldsLead()) return {};
  return {true, {wide_.data(), wide_size_}, {utf8_.data(), utf8_size_}};
}

}  // namespace powersum::platform
