// The bank in a PostgreSQL database, reached through libpq, for dealers on several machines that
// share one bank. The tables are the SQLite bank's, in the connection's schema (search_path):
//
//   accounts(key TEXT PRIMARY KEY, handle TEXT, balance INTEGER, opened BIGINT, changed BIGINT)
//   seats(key TEXT PRIMARY KEY, owner TEXT, renewed BIGINT)
//
// with the same meanings; the times are Unix times by the database server's clock, so that every
// dealer judges a seat's lease by one clock. The version of the schema is the comment on the table
// accounts ("VELDRA bank, version 1"). Handles go to the server as LATIN1, which carries each of
// their bytes unchanged: the database's encoding must be UTF8, LATIN1 or SQL_ASCII.
//
// One seat per handle holds across dealers because the database decides it: a claim takes the
// seat in one statement that locks the seat's row, and a write locks the seat's row before it
// writes the balance, so a claim by another dealer waits for the write and reads its result, or
// the write finds the seat gone.
//
// A connection that breaks, or a server that does not answer within a few seconds past the busy
// bound, is kUnavailable; the next operation connects again.
#pragma once

#include <memory>

#include "bank/account_store.h"

namespace bank {

// Connects to the database of the URL options.location and checks it as OpenAccountStore says:
// an empty database (no table accounts or seats) is given the schema; one whose tables are not a
// bank's, or of another version, or whose encoding cannot hold every handle, is refused (kBad); a
// server that cannot be reached, a database or role that cannot write, a read-only server
// (kUnavailable) and a lock held past the busy bound (kBusy) as well. The messages name the
// database by its URL without the password.
std::unique_ptr<AccountStore> OpenPostgresStore(const StoreOptions& options, Outcome* outcome);

}  // namespace bank
