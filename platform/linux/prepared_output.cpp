#include "platform/linux/prepared_output.h"

#include <string>

namespace powersum::platform {

void PreparedOutput::Add(TerminalText& text, const std::uint8_t* bytes, std::size_t size) {
  if (!whole_) return;
  const std::string shown = text.ConvertPiece(held_, bytes, size);
  if (shown.size() > form_.size() - form_size_) {
    whole_ = false;
    return;
  }
  shown.copy(form_.data() + form_size_, shown.size());
  // The form first, then its sizes: a fault in between finds the old form.
  form_size_ += shown.size();
  buffered_ += size;
}

void PreparedOutput::Restart(const TerminalText& text) {
  form_size_ = 0;
  buffered_ = 0;
  held_ = text.Held();
  whole_ = true;
}

PreparedOutput::Form PreparedOutput::FormOf(std::size_t size) const {
  // A lead byte held back at the end would be lost: the form stands for the
  // buffer only when it ends with a whole character.
  if (!whole_ || size != buffered_ || held_.held) return {};
  return {true, {form_.data(), form_size_}};
}

}  // namespace powersum::platform
