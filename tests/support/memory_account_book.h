// Test support: an account book in memory, held to the bank's contract by the stores' conformance
// suite, for the tests of the table and the commands in which the bank is not the subject. It
// keeps accounts by key (AccountKey), records every transaction it was asked to write, and can be
// told that another dealer holds a handle, that an account cannot be used, or that it is down.
//
// Several books may share one MemoryVault, each for a dealer of its own (its owner), as several
// dealers share one bank: a seat is held by one owner at a time, for the book's lease.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "table/account_book.h"

namespace table::testing {

// What the books on one bank share.
struct MemoryVault {
  struct Seat {
    std::string owner;
    std::chrono::steady_clock::time_point renewed;
  };
  std::map<std::string, int32_t> accounts;     // by key
  std::map<std::string, std::string> handles;  // by key: the handle as first met, for TOP
  std::set<std::string> unusable;              // keys of accounts the table cannot hold
  std::map<std::string, Seat> seats;           // by key
};

class MemoryAccountBook final : public AccountBook {
 public:
  // A book of its own bank.
  MemoryAccountBook() : MemoryAccountBook(std::make_shared<MemoryVault>(), "dealer") {}
  // A book on `vault` for the dealer `owner`, whose seats count as free once renewed longer ago
  // than `lease` (0: every seat of another owner counts as free).
  MemoryAccountBook(std::shared_ptr<MemoryVault> vault, std::string owner,
                    std::chrono::seconds lease = std::chrono::hours(1))
      : accounts(vault->accounts),
        handles(vault->handles),
        unusable(vault->unusable),
        vault_(std::move(vault)),
        owner_(std::move(owner)),
        lease_(lease) {}
  MemoryAccountBook(const MemoryAccountBook&) = delete;
  MemoryAccountBook& operator=(const MemoryAccountBook&) = delete;

  static std::string Key(const Text& handle) { return AccountKey(handle.view()); }

  Answer Take(const Text& handle, int32_t starting, int32_t* balance) override {
    ++calls;
    if (down || takes_fail) return Down();
    const std::string key = Key(handle);
    if (held_elsewhere.count(key) != 0 || HeldByAnother(key)) return Answer::kHeld;
    if (unusable.count(key) != 0) {
      fault_ = "the account " + handle.str() + " holds what cannot be";
      return Answer::kUnusable;
    }
    auto [account, opened] = accounts.try_emplace(key, starting);
    handles.try_emplace(key, handle.str());
    vault_->seats[key] = {owner_, std::chrono::steady_clock::now()};
    seated.insert(key);
    *balance = account->second;
    return Answer::kDone;
  }
  Answer Write(std::span<const Entry> entries, std::vector<Text>* lost) override {
    ++calls;
    if (down || writes_fail) return Down();
    std::map<std::string, int32_t> written;
    for (const Entry& entry : entries) {
      const std::string key = Key(entry.handle);
      if (!Holds(key)) {
        lost->push_back(entry.handle);
      } else {
        accounts[key] = entry.balance;
        written[key] = entry.balance;
      }
    }
    transactions.push_back(written);
    return Answer::kDone;
  }
  Answer Free(const Text& handle) override {
    ++calls;
    if (down) return Down();
    const std::string key = Key(handle);
    if (Holds(key)) vault_->seats.erase(key);
    seated.erase(key);
    return Answer::kDone;
  }
  Answer FreeAll() override {
    ++calls;
    if (down) return Down();
    for (auto seat = vault_->seats.begin(); seat != vault_->seats.end();) {
      seat = seat->second.owner == owner_ ? vault_->seats.erase(seat) : std::next(seat);
    }
    seated.clear();
    return Answer::kDone;
  }
  Answer Renew() override {
    ++calls;
    if (down) return Down();
    for (auto& [key, seat] : vault_->seats) {
      if (seat.owner == owner_) seat.renewed = std::chrono::steady_clock::now();
    }
    return Answer::kDone;
  }
  Answer Richest(size_t count, std::vector<Entry>* entries) override {
    ++calls;
    if (down) return Down();
    std::multimap<int32_t, std::string, std::greater<>> order;
    for (const auto& [key, balance] : accounts) {
      if (unusable.count(key) == 0) order.emplace(balance, key);
    }
    for (const auto& [balance, key] : order) {
      if (count == 0) break;
      --count;
      const auto handle = handles.find(key);
      entries->push_back({Text(handle != handles.end() ? handle->second : key), balance});
    }
    return Answer::kDone;
  }
  std::string Fault() const override { return fault_; }

  int32_t BalanceOf(const std::string& handle) const { return accounts.at(Key(Text(handle))); }

  // Shared with every book on the same vault.
  std::map<std::string, int32_t>& accounts;     // by key
  std::map<std::string, std::string>& handles;  // by key: the handle as first met, for TOP
  std::set<std::string>& unusable;              // keys of accounts the table cannot hold
  // This book's own.
  bool down = false;
  bool writes_fail = false;              // every Write fails, while the rest answers (a full disk)
  bool takes_fail = false;               // every Take fails, while the rest answers
  int calls = 0;                         // every call, answered or not
  std::set<std::string> held_elsewhere;  // keys another dealer holds
  std::set<std::string> seated;          // keys this dealer holds
  std::vector<std::map<std::string, int32_t>> transactions;  // what each Write wrote, by key

 private:
  Answer Down() {
    fault_ = "the test's book is down";
    return Answer::kDown;
  }
  // Whether another owner holds the seat of `key` within this book's lease.
  bool HeldByAnother(const std::string& key) const {
    const auto seat = vault_->seats.find(key);
    return seat != vault_->seats.end() && seat->second.owner != owner_ &&
           std::chrono::steady_clock::now() - seat->second.renewed < lease_;
  }
  bool Holds(const std::string& key) const {
    const auto seat = vault_->seats.find(key);
    return seated.count(key) != 0 && seat != vault_->seats.end() && seat->second.owner == owner_;
  }

  std::shared_ptr<MemoryVault> vault_;
  std::string owner_;
  std::chrono::seconds lease_;
  std::string fault_ = "the test's book is down";
};

}  // namespace table::testing
