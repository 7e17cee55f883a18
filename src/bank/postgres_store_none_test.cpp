// A build without the PostgreSQL bank (the Windows build) refuses such a bank, and says why.
#include <gtest/gtest.h>

#include "bank/account_store.h"

namespace bank {
namespace {

TEST(PostgresStoreNone, APostgresqlBankIsRefusedWithTheReasonAndWithoutThePassword) {
  for (const char* location : {"postgresql://veldra:sesame@db/kav", "postgres://db/kav"}) {
    SCOPED_TRACE(location);
    StoreOptions options;
    options.location = location;
    Outcome outcome;
    EXPECT_EQ(OpenAccountStore(options, &outcome), nullptr);
    EXPECT_EQ(outcome.status, Status::kBad);
    EXPECT_NE(outcome.message.find("built without the PostgreSQL bank"), std::string::npos)
        << outcome.message;
    EXPECT_EQ(outcome.message.find("sesame"), std::string::npos) << outcome.message;
  }
}

}  // namespace
}  // namespace bank
