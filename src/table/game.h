// Game: the context that the table and the command code work in. Lifecycle owns one for the run;
// tests make their own.
#pragma once

#include <memory>

#include "hostlink/link.h"
#include "platform/console.h"
#include "table/account_book.h"
#include "table/random.h"
#include "table/table_state.h"

namespace table {

// The pause the dealer's timed steps make: returns at the next change of the clock's seconds
// field and counts that second in the table's seconds_counter. The program's pacer (the main
// loop) also ticks the bank for that second (BookKeeper::Tick), as for every second it counts.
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
  // The bank's side of the table; null when the bank is off and balances belong to nodes.
  BookKeeper* keeper = nullptr;

  platform::Console& console() const { return *link.console; }
};

// The one way to make a Game, for the program, the tests, the benchmarks and the fuzzer alike:
// the dealer on `link`, drawing from `random`, at a table with `settings` just reset (ResetTable).
// It lives on the heap, for the table is large. Its pacer is left to the owner of the count of
// seconds to set: the main loop, or a CountingPacer.
std::unique_ptr<Game> NewGame(const hostlink::HostLink& link, Random& random,
                              const TableSettings& settings = {});

// Counts each second at once, without waiting: the pacer of runs that do not follow a clock
// (benchmarks, fuzzing, tests of the table's timed steps).
class CountingPacer final : public Pacer {
 public:
  explicit CountingPacer(TableState& table) : table_(table) {}
  void WaitNextSecond() override {
    ++waits;
    CountSecond(table_);
  }
  int waits = 0;  // how often a timed step paused

 private:
  TableState& table_;
};

}  // namespace table
