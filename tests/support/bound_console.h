// The console bound to a test's StandardIo for one scope, and unbound after
// it, so that no test leaves the next one a binding to a dead object.
#pragma once

#include "console/console.h"
#include "platform/standard_io.h"

namespace powersum::testing {

class BoundConsole {
 public:
  explicit BoundConsole(platform::StandardIo& io) { BindConsole(io); }
  ~BoundConsole() { UnbindConsole(); }
  BoundConsole(const BoundConsole&) = delete;
  BoundConsole& operator=(const BoundConsole&) = delete;
};

}  // namespace powersum::testing
