// The in-memory account book of the table's tests, held to the contract of the bank's stores.
#include <map>
#include <memory>
#include <string>

#include "bank/account_store_conformance.h"
#include "support/memory_account_book.h"

namespace bank {
namespace {

class MemoryDatabase final : public testing::Database {
 public:
  std::unique_ptr<table::AccountBook> Open(StoreOptions options) override {
    return std::make_unique<table::testing::MemoryAccountBook>(vault_, options.owner,
                                                               options.lease);
  }
  // A value the table can hold becomes the account's balance; any other makes the account one
  // that cannot be used, and is kept as written.
  void SetRawBalance(const std::string& key, const std::string& value) override {
    std::string text = value;
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
      text = text.substr(1, text.size() - 2);
    int32_t balance = 0;
    if (ParseBalance(text, &balance)) {
      vault_->accounts[key] = balance;
      vault_->unusable.erase(key);
      raw_.erase(key);
    } else {
      vault_->unusable.insert(key);
      raw_[key] = text;
    }
  }
  std::string RawBalance(const std::string& key) override {
    if (const auto raw = raw_.find(key); raw != raw_.end()) return raw->second;
    return std::to_string(vault_->accounts.at(key));
  }

 private:
  std::shared_ptr<table::testing::MemoryVault> vault_ =
      std::make_shared<table::testing::MemoryVault>();
  std::map<std::string, std::string> raw_;
};

using testing::AccountStoreConformance;
INSTANTIATE_TEST_SUITE_P(Memory, AccountStoreConformance,
                         ::testing::Values(testing::Backend{
                             "Memory", [] { return std::make_unique<MemoryDatabase>(); }}),
                         testing::BackendName);

}  // namespace
}  // namespace bank
