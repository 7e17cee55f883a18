// The bank for one run of the dealer: opened and checked at start-up when the settings name one,
// handed to the table as its BookKeeper, and closed at the orderly end.
#pragma once

#include <memory>
#include <string>

#include "bank/account_store.h"
#include "lifecycle/exit_codes.h"
#include "platform/console.h"
#include "table/account_book.h"

namespace lifecycle {

// The owner of this dealer's seats: its machine, work directory and node. A dealer started again
// on the same node of the same work directory (after a kill, say) is the same owner and takes its
// seats back at once; any other dealer waits for their lease to run out.
std::string SeatOwner(const std::string& host_name, const std::string& work_path, int node);

class BankRun {
 public:
  // Opens the bank at options.location for options.owner and frees the seats a killed run of the
  // same owner left. On a fault, says so on `err` in two lines (the fault, and what the operator
  // can do) and ends with kExitUnavailable.
  static Step<std::unique_ptr<BankRun>> Open(const bank::StoreOptions& options,
                                             platform::Console& err);

  table::BookKeeper& keeper() { return keeper_; }
  // Where the bank is, as a line may show it (no password).
  std::string location() const { return store_->location(); }

  // The orderly end: writes what waits, frees every seat. What cannot be written then is said on
  // `console`.
  void Close(const table::Game& game, platform::Console& console);

 private:
  explicit BankRun(std::unique_ptr<bank::AccountStore> store)
      : store_(std::move(store)), keeper_(*store_) {}

  std::unique_ptr<bank::AccountStore> store_;
  table::BookKeeper keeper_;
};

}  // namespace lifecycle
