// What every account book must pass (the SQLite and PostgreSQL stores, the in-memory book of the
// tests): a value-parameterised GoogleTest suite over a
// factory of fresh, empty databases. The tests themselves are in account_store_conformance.cpp;
// a backend's test file instantiates them for its backend:
//
//   using bank::testing::AccountStoreConformance;  // the macro takes a plain name
//   INSTANTIATE_TEST_SUITE_P(Sqlite, AccountStoreConformance,
//                            ::testing::Values(bank::testing::Backend{"Sqlite", MakeSqliteDb}),
//                            bank::testing::BackendName);
//
// Each test makes one fresh database (Backend::make) and opens one or more stores on it, each for
// an owner of its own, with the leases it needs, to play several dealers sharing one bank.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "bank/account_store.h"

namespace bank::testing {

// One fresh, empty database for one test, removed when it is destroyed.
class Database {
 public:
  virtual ~Database() = default;
  // Opens a store on this database with `options` (its location is filled in here). Fails the
  // test (and returns nullptr) when the store does not open.
  virtual std::unique_ptr<table::AccountBook> Open(StoreOptions options) = 0;
  // As another program would: sets the balance of the account `key` to the SQL expression
  // `value` (any value the backend's column can be made to take), and reads it back as text.
  virtual void SetRawBalance(const std::string& key, const std::string& value) = 0;
  virtual std::string RawBalance(const std::string& key) = 0;
};

struct Backend {
  std::string name;  // for the test's name: letters and digits only
  std::function<std::unique_ptr<Database>()> make;
};

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param.name;
}

class AccountStoreConformance : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    database_ = GetParam().make();
    ASSERT_NE(database_, nullptr);
  }
  // A store on the test's database for the dealer `owner`, whose seats last `lease`.
  std::unique_ptr<table::AccountBook> Store(std::chrono::seconds lease = std::chrono::hours(1),
                                            const std::string& owner = "dealer-a") {
    StoreOptions options;
    options.lease = lease;
    options.owner = owner;
    return database_->Open(options);
  }

  std::unique_ptr<Database> database_;
};

}  // namespace bank::testing
