// The terminal, the lowest part of the Linux layer: what the rest of it uses
// of a terminal, from giving its modes back to showing and editing lines.
// The other parts include this header, not the pieces behind it.
#pragma once

#include "platform/linux/terminal/line_editor.h"
#include "platform/linux/terminal/shown_text.h"
#include "platform/linux/terminal/terminal_guard.h"
#include "platform/linux/terminal/terminal_lines.h"
#include "platform/linux/terminal/terminal_text.h"
