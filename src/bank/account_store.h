// The bank's storage: what every backend (an SQLite file, a PostgreSQL database) must do to keep
// the players' Cyberdollars across visits and restarts, for one dealer or for several dealers
// sharing one store.
//
// Accounts are kept by the player's handle, as the host stores it (any bytes but NUL, at most 30
// of them), under a key that is the handle with the ASCII letters A to Z folded to a to z and
// every other byte kept: "Bob", "BOB" and "bob" are one account, "Böb" and "Bob" are two. The
// handle itself is kept as first met, to show (TOP).
//
// One handle, one seat: a dealer plays from an account only while it holds the account's seat.
// A seat is held by an owner, a text that names one running dealer (the program makes it from
// its machine, work directory and node, so that a dealer started again after a kill is the same
// owner and takes its own seats back). A seat is held for a lease: the owner renews all of its
// seats (Renew) well within the lease, frees each seat when its user leaves (Free) and all of
// them at an orderly end (FreeAll). A seat whose last renewal is older than the lease of the
// store that looks at it counts as free: that is how the seats of a dealer that was killed, or
// whose machine went down, come free.
//
// A store is opened for one owner, bound then; the table uses it through table::AccountBook. None
// of its operations throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "table/account_book.h"

namespace bank {

enum class Status {
  kOk,
  // The store cannot be reached or written now: the file or server is gone, the disk is full,
  // the file is read-only, the connection was lost. Worth trying again later.
  kUnavailable,
  // Another program held the store locked past the busy bound. Worth trying again later.
  kBusy,
  // The store is not one of ours or is damaged: not a database, another program's tables, a
  // schema of another version. Trying again will not help; the operator must look.
  kBad,
  // Take: the account's balance is not a whole number that the table can hold (-2147483648 to
  // 2147483647), written so by another program. That account is left as it is, its seat
  // untaken; every other account can be used.
  kBadAccount,
};

// How opening a store, or one statement of a backend, went: kOk, or the kind of fault with a
// message for the operator ("the bank file /srv/bank.db is not a database", with the backend's own
// words).
struct Outcome {
  Status status = Status::kOk;
  std::string message;

  bool ok() const { return status == Status::kOk; }
  static Outcome Ok() { return {}; }
};

// The key of a handle: the table's (ASCII A to Z folded to a to z, every other byte unchanged).
using table::AccountKey;

// Reads a balance as a database gives it in text: an optional "-", decimal digits, and at most a
// fraction of zeros ("1000", "-5", "1000.00"); false for anything else and for a number the
// table cannot hold.
bool ParseBalance(std::string_view text, int32_t* balance);
// The kBadAccount outcome for `handle`'s account, whose balance reads `value`.
Outcome BadAccount(std::string_view handle, std::string_view value);

// How long a seat is held without renewal, by default. A dealer renews its seats every
// kRenewEvery, so a running dealer never loses one; a killed dealer's seats come free after at
// most kSeatLease.
inline constexpr std::chrono::seconds kSeatLease{120};
inline constexpr std::chrono::seconds kRenewEvery{30};

struct StoreOptions {
  // Where the store is: an SQLite file's path, or a "postgresql://" URL.
  std::string location;
  // The owner of the seats this store takes, holds and frees: one running dealer.
  std::string owner;
  // Seats renewed longer ago than this count as free (0: every seat another owner holds counts
  // as free, which tests use to play a killed dealer's seats out).
  std::chrono::seconds lease = kSeatLease;
  // How long an operation waits for another program's lock on the store before it gives up with
  // kBusy. Within the record files' retry bound, so that the table is never held up longer by
  // the bank than by a locked host file.
  std::chrono::milliseconds busy_bound{2000};
};

// The table's account book kept in a store. Every operation is one transaction of the backend:
// it happens entirely or not at all. Every fault of the store (unavailable, busy, bad) is kDown to
// the table, which keeps the balances in memory and tries again; Fault() keeps the store's message
// for the console. An account whose balance the table cannot hold is kUnusable to Take, its seat
// untaken, and is left out of Richest. Equal balances come from Richest in the order of their
// keys, each account under its handle as first met.
class AccountStore : public table::AccountBook {
 public:
  // Where the store is, for the operator's lines: never with a password in it.
  virtual std::string location() const = 0;
};

// `location` with the value of every "password=" (in any case) and the password of a URL's
// "user:password@" replaced by "***": what a line may show of a location that is no PostgreSQL
// URL, or that libpq cannot read.
std::string WithoutPasswords(std::string_view location);

// Opens the store at options.location and checks it for use: it can be reached, it is a store
// of ours (an empty one is given the schema) and it can be written. On success returns the store
// (*outcome Ok); otherwise nullptr, with the fault in *outcome. A location that begins with
// "postgresql://" or "postgres://" is a PostgreSQL database; any other is an SQLite file's path.
std::unique_ptr<AccountStore> OpenAccountStore(const StoreOptions& options, Outcome* outcome);

}  // namespace bank
