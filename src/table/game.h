// Game: the context that the table and the command code work in. Lifecycle owns one for the run;
// tests make their own.
#pragma once

#include "hostlink/link.h"
#include "platform/console.h"
#include "table/random.h"
#include "table/table_state.h"

namespace table {

// The pause the dealer's timed steps make: returns at the next change of the clock's seconds
// field and counts that second in the table's SecondsCounter.
class Pacer {
 public:
  virtual ~Pacer() = default;
  virtual void WaitNextSecond() = 0;
};

struct Game {
  hostlink::HostLink link;  // work path, own node, files, console
  TableState table;
  Random* random = nullptr;
  Pacer* pacer = nullptr;

  platform::Console& console() const { return *link.console; }
};

}  // namespace table
