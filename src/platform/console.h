// The local console, as the module's code writes to it: whole lines.
#pragma once

#include <string_view>

namespace platform {

// A sink for console lines. Lines are bytes in the host's character set and may hold anything
// a user put into a name or text; implementations must show them without letting control bytes
// act on a terminal.
class Console {
 public:
  virtual ~Console() = default;
  // Writes one whole line (without a line end).
  virtual void WriteLine(std::string_view line) = 0;
};

}  // namespace platform
