// Test support: an account book in memory, for the tests of the table and the commands in which
// the bank is not the subject. It keeps accounts by handle (ASCII case folded), records every
// transaction it was asked to write, and can be told that another dealer holds a handle or that
// it is down.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "table/account_book.h"

namespace table::testing {

class MemoryAccountBook final : public AccountBook {
 public:
  static std::string Key(const Text& handle) { return AccountKey(handle.view()); }

  Answer Take(const Text& handle, int32_t starting, int32_t* balance) override {
    ++calls;
    if (down || takes_fail) return Answer::kDown;
    const std::string key = Key(handle);
    if (held_elsewhere.count(key) != 0) return Answer::kHeld;
    if (unusable.count(key) != 0) return Answer::kUnusable;
    auto [account, opened] = accounts.try_emplace(key, starting);
    seated.insert(key);
    *balance = account->second;
    return Answer::kDone;
  }
  Answer Write(std::span<const Entry> entries, std::vector<Text>* lost) override {
    ++calls;
    if (down || writes_fail) return Answer::kDown;
    std::map<std::string, int32_t> written;
    for (const Entry& entry : entries) {
      const std::string key = Key(entry.handle);
      if (seated.count(key) == 0) {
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
    if (down) return Answer::kDown;
    seated.erase(Key(handle));
    return Answer::kDone;
  }
  Answer Renew() override {
    ++calls;
    return down ? Answer::kDown : Answer::kDone;
  }
  Answer Richest(size_t count, std::vector<Entry>* entries) override {
    ++calls;
    if (down) return Answer::kDown;
    std::multimap<int32_t, std::string, std::greater<>> order;
    for (const auto& [key, balance] : accounts) order.emplace(balance, key);
    for (const auto& [balance, key] : order) {
      if (entries->size() == count) break;
      entries->push_back({Text(key), balance});
    }
    return Answer::kDone;
  }
  std::string Fault() const override {
    return unusable.empty() ? "the test's book is down" : "the account holds what cannot be";
  }

  int32_t BalanceOf(const std::string& handle) const { return accounts.at(Key(Text(handle))); }

  bool down = false;
  bool writes_fail = false;              // every Write fails, while the rest answers (a full disk)
  bool takes_fail = false;               // every Take fails, while the rest answers
  int calls = 0;                         // every call, answered or not
  std::set<std::string> held_elsewhere;  // keys another dealer holds
  std::set<std::string> unusable;        // keys of accounts the table cannot hold
  std::set<std::string> seated;          // keys this dealer holds
  std::map<std::string, int32_t> accounts;                   // by key
  std::vector<std::map<std::string, int32_t>> transactions;  // what each Write wrote, by key
};

}  // namespace table::testing
