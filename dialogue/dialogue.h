// The calculator's dialogue: title, then cycles of exponent prompt, limit
// prompt and result line, until an exponent below 1 (or the end of input).
#pragma once

namespace powersum {

// Runs the whole dialogue; every error raised inside passes out uncaught.
void RunDialogue();

}  // namespace powersum
