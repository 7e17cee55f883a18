// A build without the PostgreSQL bank (the Windows build): such a bank is refused at start-up.
#include "bank/postgres_store.h"

namespace bank {

std::unique_ptr<AccountStore> OpenPostgresStore(const StoreOptions&, Outcome* outcome) {
  *outcome = {Status::kBad,
              "the bank is a PostgreSQL database, and this VELDRA was built without the "
              "PostgreSQL bank (only the Linux build has it)"};
  return nullptr;
}

}  // namespace bank
