/*
 * Folds handles into account keys and chooses the storage backend by the location's prefix.
 */
#include "bank/account_store.h"

#include "bank/postgres_store.h"
#include "bank/sqlite_store.h"

namespace bank {

std::string AccountKey(std::string_view handle) {
  std::string key(handle);
  for (char& c : key) {
    // Compared by range, not with tolower, so that the locale plays no part: 0xC4 stays 0xC4.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

std::unique_ptr<AccountStore> OpenAccountStore(const StoreOptions& options, Outcome* outcome) {
  const std::string_view location = options.location;
  if (location.starts_with("postgresql://") || location.starts_with("postgres://")) {
    return OpenPostgresStore(options, outcome);
  }
  return OpenSqliteStore(options, outcome);
}

}  // namespace bank
