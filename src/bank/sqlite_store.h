// The bank in an SQLite file. The schema (version 1, in PRAGMA user_version):
//
//   accounts(key TEXT PRIMARY KEY, handle TEXT, balance INTEGER, opened INTEGER, changed INTEGER)
//   seats(key TEXT PRIMARY KEY, owner TEXT, renewed INTEGER)
//
// `key` is AccountKey(handle), `handle` the handle as first met, `balance` the Cyberdollars,
// `opened` and `changed` the Unix times of the account's opening and last write; a row of
// `seats` is a seat held by `owner`, renewed at the Unix time `renewed`.
//
// The file is kept in WAL mode with synchronous=FULL: a transaction that returned is on the disk
// as far as the disk keeps its promises, and several dealers, on one machine or on several that
// share the file, may use it at once under SQLite's own locking, waiting up to the store's busy
// bound for one another.
#pragma once

#include <memory>

#include "bank/account_store.h"

namespace bank {

// Opens (creating when missing) the SQLite file at options.location and checks it as
// OpenAccountStore says: an empty file is given the schema; a file that is not a database, holds
// other tables or another version, cannot be opened, created or written, or stays locked past the
// busy bound is refused with the fault in *outcome.
std::unique_ptr<AccountStore> OpenSqliteStore(const StoreOptions& options, Outcome* outcome);

}  // namespace bank
