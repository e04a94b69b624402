// The console bound to a test's StandardIo for one scope, and unbound after
// it, so that no test leaves the next one a binding to a dead object.
#pragma once

#include "console/console.h"
#include "platform/standard_io.h"

namespace powersum::testing {

// Leaves the console as before any binding, with no standard handles at
// all: a read finds no input (104) and a write no output (103). The `io`
// of the earlier binding is no longer used.
inline void UnbindConsole() { BindConsole(platform::NoStandardIo()); }

class BoundConsole {
 public:
  explicit BoundConsole(platform::StandardIo& io) { BindConsole(io); }
  ~BoundConsole() { UnbindConsole(); }
  BoundConsole(const BoundConsole&) = delete;
  BoundConsole& operator=(const BoundConsole&) = delete;
};

}  // namespace powersum::testing
