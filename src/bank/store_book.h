// The table's account book kept in an AccountStore, for one dealer: the owner of its seats.
#pragma once

#include <string>

#include "bank/account_store.h"
#include "table/account_book.h"

namespace bank {

// Every fault of the store (unavailable, busy, bad) is a book that is down to the table, which
// keeps the balances in memory and tries again; Fault() keeps the store's message for the console.
class StoreBook final : public table::AccountBook {
 public:
  StoreBook(AccountStore& store, std::string owner) : store_(store), owner_(std::move(owner)) {}

  Answer Take(const table::Text& handle, int32_t starting, int32_t* balance) override;
  Answer Write(std::span<const Entry> entries, std::vector<table::Text>* lost) override;
  Answer Free(const table::Text& handle) override;
  Answer Renew() override;
  Answer Richest(size_t count, std::vector<Entry>* entries) override;
  std::string Fault() const override { return fault_; }

  // Frees every seat of this dealer's: at its start (what a killed run of it left) and its end.
  Answer FreeAll();
  const std::string& owner() const { return owner_; }

 private:
  Answer From(const Outcome& outcome);

  AccountStore& store_;
  std::string owner_;
  std::string fault_;
};

}  // namespace bank
