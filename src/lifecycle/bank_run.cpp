/*
 * Ties the bank store to one run of the dealer: a failed open or a failed freeing of leftover
 * seats ends start-up, while a failure at the close is only reported.
 */
#include "lifecycle/bank_run.h"

#include <filesystem>

#include "table/game.h"

namespace lifecycle {

std::string SeatOwner(const std::string& host_name, const std::string& work_path, int node) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(work_path, error);
  // The path is tidied by its text alone: "/srv/x/../bj" and "/srv/bj" give one owner, but a
  // symbolic link to that directory gives another.
  const std::string where = error ? work_path : absolute.lexically_normal().generic_string();
  return host_name + ":" + where + "#" + std::to_string(node);
}

Step<std::unique_ptr<BankRun>> BankRun::Open(const bank::StoreOptions& options,
                                             platform::Console& err) {
  bank::Outcome outcome;
  std::unique_ptr<bank::AccountStore> store = bank::OpenAccountStore(options, &outcome);
  if (store != nullptr && store->FreeAll() != table::AccountBook::Answer::kDone)
    outcome = {bank::Status::kUnavailable, store->Fault()};
  if (!outcome.ok()) {
    err.WriteLine("Error: " + outcome.message);
    err.WriteLine("Mend the bank, or leave [bank] path out of the settings to play without it.");
    return Ended{kExitUnavailable};
  }
  return std::unique_ptr<BankRun>(new BankRun(std::move(store)));
}

void BankRun::Close(const table::Game& game, platform::Console& console) {
  keeper_.Flush(game);
  // When the keeper is down, FreeAll is not tried, so the seats stay held until their lease runs
  // out or the same owner opens the bank again.
  if (keeper_.down() || store_->FreeAll() != table::AccountBook::Answer::kDone) {
    console.WriteLine("The bank could not be written at the end: " + store_->Fault());
  }
}

}  // namespace lifecycle
