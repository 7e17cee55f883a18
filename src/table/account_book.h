// The bank as the table sees it: accounts by handle, kept by an AccountBook (a database, or
// memory in tests), and the BookKeeper that keeps every node's balance in step with the account
// of the user on it.
//
// Without a book (Game::keeper null) a balance belongs to a node, as it always did. With one, a
// balance belongs to the handle of the user on the node: the first time the dealer sees that user
// (his log on, or any message of his) the node's balance becomes his account's; every change of
// it is written to the book before the player is told, in one transaction per event (one for a
// whole settlement); and when he leaves, his seat is freed and his node starts again as before.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hostlink/text.h"
#include "table/telling.h"

namespace table {

struct Game;
using hostlink::Text;

// The bank's one case fold: ASCII A to Z to a to z, every other byte kept. "Bob", "BOB" and "bob"
// are one account, "B\xF6b" and "Bob" are two.
constexpr char FoldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// The key of `handle`'s account: the handle folded.
std::string AccountKey(std::string_view handle);
// Whether two handles name one account.
bool SameAccount(std::string_view a, std::string_view b);

// The bank's one interface: implemented by the bank's stores (bound, when opened, to the one
// dealer that holds their seats) and by an in-memory book for tests, all held to one contract.
class AccountBook {
 public:
  enum class Answer {
    kDone,  // as asked
    kHeld,  // Take: another dealer, or another run of the program, holds the handle's seat
    kDown,  // the book cannot be used now; nothing was done (Fault() says why)
    // Take: the account holds a balance the table cannot hold; it is left as it is, its seat
    // untaken (Fault() names the account)
    kUnusable,
  };
  struct Entry {
    Text handle;
    int32_t balance = 0;
  };

  virtual ~AccountBook() = default;
  // Takes the seat of `handle`'s account for this dealer (renewing it when it holds it already)
  // and stores its balance in *balance, opening the account at `starting` when there is none.
  virtual Answer Take(const Text& handle, int32_t starting, int32_t* balance) = 0;
  // Writes all of `entries` in one transaction, or none of them (kDown). The handles whose seat
  // this dealer no longer holds are not written and are appended to *lost (a write opens no
  // account); a handle that appears twice is written with its last balance.
  virtual Answer Write(std::span<const Entry> entries, std::vector<Text>* lost) = 0;
  // Frees the seat of `handle` if this dealer holds it; the account stays.
  virtual Answer Free(const Text& handle) = 0;
  // Frees every seat this dealer holds: at its start (what a killed run of it left) and its end.
  virtual Answer FreeAll() = 0;
  // Renews every seat this dealer holds; also how the keeper tries a book that was down.
  virtual Answer Renew() = 0;
  // The `count` highest balances, highest first, equal ones in the order of their keys, each
  // under its handle as first met.
  virtual Answer Richest(size_t count, std::vector<Entry>* entries) = 0;
  // What went wrong last, for the operator.
  virtual std::string Fault() const = 0;
};

// How often a book that is down is tried again, and how often the seats are renewed, in seconds
// counted by Tick.
inline constexpr int kBookRetrySeconds = 60;
inline constexpr int kBookRenewSeconds = 30;

// What a node learns when it plays without the bank because its handle is seated elsewhere.
inline constexpr std::string_view kSeatedElsewhere =
    "^A^nYour handle is already at the bank's table from another node: here you play without "
    "the bank, and nothing you win or lose here is kept.";
// What a node learns when its handle's account holds what the table cannot use.
inline constexpr std::string_view kAccountUnusable =
    "^A^nYour account at the bank cannot be read: here you play without the bank, and nothing "
    "you win or lose here is kept.";
// What the players learn when the bank goes down.
inline constexpr std::string_view kBankDown =
    "^A^nThe bank cannot be reached: your Cyberdollars are kept here until it is back.";

class BookKeeper {
 public:
  explicit BookKeeper(AccountBook& book) : book_(book) {}

  // A message from the user on `node`: the first one since he came makes the node's balance his
  // account's (or says in one line why he plays without the bank).
  void See(Game& game, int node);
  // The user on `node` left the host: what he owes is written, his seat freed, and the node
  // is nobody's until it is seen again. Call it before the node's balance starts again.
  void Left(Game& game, int node);
  // Writes every changed balance of a node with an account, in one transaction. An event that
  // changes money calls it (WriteMoney, say.h) after working out its results and before telling
  // them, and every message ends with it. Nothing is written while the book is down: the
  // balances wait in memory. Each of these calls ends by telling what the keeper itself has to
  // say; none of them is ever called by a text being sent.
  void Flush(const Game& game);
  // Once a second: renews the seats now and then, and tries a book that is down once a minute.
  // The book is back only once everything that waited for it is written (the nodes' balances,
  // then what the users who left meanwhile owe, oldest first); only then does the console say so
  // and are the nodes seen meanwhile given their accounts. A try that fails part way leaves the
  // book down, silently, and what was not written waits for the next minute.
  void Tick(Game& game);
  // The richest accounts, after writing what is pending; false while the book is down.
  bool Richest(const Game& game, size_t count, std::vector<AccountBook::Entry>* entries);

  bool down() const { return down_; }
  // The handle whose account `node`'s balance is, or empty.
  const Text& AccountOf(int node) const { return nodes_[static_cast<size_t>(node)].handle; }

 private:
  struct Node {
    bool seen = false;         // since its user came
    bool waiting = false;      // seen while the book was down: to be given its account later
    Text handle;               // the account whose balance the node's is; empty: none
    int32_t written = 0;       // the balance as the book last has it
    Text waiting_handle;       // while waiting: the handle to give the account of
    int32_t waiting_base = 0;  // while waiting: the balance the node played from meanwhile
  };
  // A user who left while the book was down (or whose account could not be written when he
  // left), with what is still owed to his account. `balance` is the balance he was last told;
  // `base` is what his account held when this dealer last had it (the starting balance when he
  // was never seated). While `seated`, his seat is still this dealer's and `balance` is written
  // as it is; otherwise his seat is taken first and the account changes by balance - base.
  struct Departed {
    Text handle;
    bool seated = false;
    int32_t balance = 0;
    int32_t base = 0;
    bool reported = false;  // the console was told that it cannot be written now
  };

  void Attach(Game& game, int node);
  // Left and Tick without telling the notices.
  void Leave(Game& game, int node);
  void Count(Game& game);
  // Writes the nodes' changed balances. kDown when the book failed (nothing written).
  AccountBook::Answer WriteNodes(const Game& game);
  // Writes what the users who left still owe, each in a transaction of its own, and frees their
  // seats. An entry whose seat another dealer holds stays waiting (and the console says so once);
  // kDown when the book failed, with the entries not written still waiting.
  AccountBook::Answer SettleDeparted(const Game& game);
  // The book is down: `node` plays on from what its handle was told before it left here (what
  // waits still to be written, or what was written when he left), or from the starting balance
  // when he has not been here; his account is given what he wins or loses meanwhile when the
  // book is back.
  void WaitForBook(Game& game, int node, const Text& handle);
  // Keeps the balance that `handle`'s account was given when he left (the latest kKnownHandles
  // handles), for a return while the book is down.
  void Remember(const Text& handle, int32_t balance);
  // Says once on the console that `departed` waits for his seat at another dealer's table.
  // `why`: kHeld, or kUnusable.
  void ReportHeld(const Game& game, Departed& departed, AccountBook::Answer why);
  // Adds what a user who left owes, after what waits already for his handle.
  void AddDeparted(Departed departed);
  bool Waits(const Text& handle) const;
  void GoDown(const Game& game);
  Node& At(int node) { return nodes_[static_cast<size_t>(node)]; }

  AccountBook& book_;
  std::array<Node, 256> nodes_{};
  std::vector<Departed> departed_;
  // What the keeper has to say to the players (a handle seated elsewhere, the bank gone down),
  // told as each public call ends, by the one path every text takes (Tell).
  Telling notices_;
  static constexpr size_t kKnownHandles = 1024;
  std::vector<AccountBook::Entry> known_;  // handles that left, oldest first
  bool down_ = false;
  int seconds_ = 0;
};

}  // namespace table
