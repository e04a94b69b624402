// Where a line of text stands on a terminal that wraps it.
#pragma once

#include <cstddef>
#include <span>

namespace powersum::platform {

// The row, counted from the line's first, on which a terminal `columns`
// wide leaves its cursor after showing characters of these column
// widths from the start of a row. A character wider than the room left in
// a row goes whole to the next; a row filled to its last column keeps the
// cursor there until the next character comes. Widths of 0 or below (a
// combining or unprintable character) take no room.
std::size_t CursorRowAfter(std::span<const int> widths, int columns);

}  // namespace powersum::platform
