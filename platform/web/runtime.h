// What the WebAssembly runtime's JavaScript side gives the platform beyond
// its C library (runtime.js, linked in as a JavaScript library).
#pragma once

extern "C" {

// Returns once standard stream `fd`, which has just said it has nothing
// to give or take now (EAGAIN), may be tried again: in the page's worker
// when a typed line has come for standard input, under Node after a
// moment.
void powersum_wait_for_stream(int fd);

// What descriptor `fd` is: 0 none (not open), 1 a character device (a
// terminal, /dev/null, the page's streams), 2 anything else (a file, a
// pipe). The runtime's fstat names no standard stream under Node.
int powersum_stream_kind(int fd);

// Hands over `size` bytes the program writes to standard output, in its own
// form (before any conversion to UTF-8): the page keeps them for its
// download; nothing under Node.
void powersum_program_bytes(const unsigned char* bytes, int size);

// Whether descriptor `fd` is a terminal (under Node; never in the page).
int powersum_is_terminal(int fd);

// Writes the running program's path as the runtime names it (Node: the
// script's path; the page: the name it gives), as UTF-8 with its NUL, into
// `out`; returns the bytes before the NUL.
int powersum_program_path(char* out, int capacity);
}
