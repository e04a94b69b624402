/*
 * Simulates the wrapping one character at a time.
 */
#include "platform/linux/screen_rows.h"

namespace powersum::platform {

std::size_t CursorRowAfter(std::span<const int> widths, int columns) {
  std::size_t row = 0;
  int column = 0;
  for (const int width : widths) {
    if (width <= 0) continue;
    // The second test keeps a character wider than the whole terminal from leaving an empty row
    // before it.
    if (column + width > columns && column > 0) {
      ++row;
      column = 0;
    }
    column += width;
  }
  return row;
}

}  // namespace powersum::platform
