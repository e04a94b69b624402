// A pipe whose reader has gone, met by the plain-text modes (one-shot sums,
// help, version): they end as the standard tools do, by the broken-pipe
// signal and without a word, where the process was started with that
// signal's default action; where its parent ignored the signal, the failed
// write is told like any other.
#pragma once

namespace powersum::platform {

#ifdef _WIN32
// Windows has no such signal: a failed write is always told.
inline void NoteInheritedPipeSignal() {}
inline void EndIfReaderGone(int) {}
#else
// Notes the action the process inherited for the broken-pipe signal. Called
// first of all, before the program sets its own.
void NoteInheritedPipeSignal();

// When `error`, a failed write's result code, says that the reader has gone
// and the inherited action was the default one: ends the process by the
// signal. Otherwise returns.
void EndIfReaderGone(int error);
#endif

}  // namespace powersum::platform
