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
  // A line about the idle table (a deal tried with nobody at the table), which comes every
  // time the table waits its turn again: a console may leave it out where a log would only fill
  // with it. Written as any other line unless an implementation says otherwise.
  virtual void WriteIdleLine(std::string_view line) { WriteLine(line); }
};

}  // namespace platform
