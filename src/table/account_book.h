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
#include <vector>

#include "hostlink/text.h"

namespace table {

struct Game;
using hostlink::Text;

class AccountBook {
 public:
  enum class Answer {
    kDone,  // as asked
    kHeld,  // Take: another dealer, or another run of the program, holds the handle's seat
    kDown,  // the book cannot be used now; nothing was done (Fault() says why)
  };
  struct Entry {
    Text handle;
    int32_t balance = 0;
  };

  virtual ~AccountBook() = default;
  // Takes the seat of `handle`'s account for this dealer and stores its balance in *balance,
  // opening the account at `starting` when there is none.
  virtual Answer Take(const Text& handle, int32_t starting, int32_t* balance) = 0;
  // Writes all of `entries` in one transaction, or none of them (kDown). The handles whose seat
  // this dealer no longer holds are not written and are appended to *lost.
  virtual Answer Write(std::span<const Entry> entries, std::vector<Text>* lost) = 0;
  // Frees the seat of `handle`.
  virtual Answer Free(const Text& handle) = 0;
  // Renews every seat this dealer holds; also how the keeper tries a book that was down.
  virtual Answer Renew() = 0;
  // The `count` highest balances, highest first.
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
  // Writes every changed balance of a node with an account, in one transaction. The table calls
  // it before each text it sends, and at the end of each event. Nothing happens while the book is
  // down: the balances wait in memory.
  void Flush(const Game& game);
  // Once a second: renews the seats now and then, and tries a book that is down once a minute;
  // when it is back, what waited is written and the nodes seen meanwhile are given their accounts.
  void Tick(Game& game);
  // The richest accounts, after writing what is pending; false while the book is down.
  bool Richest(const Game& game, size_t count, std::vector<AccountBook::Entry>* entries);

  bool down() const { return down_; }
  // The handle whose account `node`'s balance is, or empty.
  const Text& AccountOf(int node) const { return nodes_[static_cast<size_t>(node)].handle; }

 private:
  struct Node {
    bool seen = false;     // since its user came
    bool waiting = false;  // seen while the book was down: to be given its account later
    Text handle;           // the account whose balance the node's is; empty: none
    int32_t written = 0;   // the balance as the book last has it
    Text waiting_handle;   // while waiting: the handle to give the account of
  };
  // A user who left while the book was down, with what is still owed to his account: a balance
  // to write (his seat is still this dealer's), or, never seated, what he won or lost meanwhile.
  struct Departed {
    Text handle;
    bool seated = false;
    int32_t balance = 0;
    int64_t meanwhile = 0;
  };

  void Attach(Game& game, int node);
  // When the book is back: what the users who left meanwhile still owe, and their seats freed.
  void SettleDeparted(Game& game);
  void GoDown(const Game& game);
  Node& At(int node) { return nodes_[static_cast<size_t>(node)]; }

  AccountBook& book_;
  std::array<Node, 256> nodes_{};
  std::vector<Departed> departed_;
  bool down_ = false;
  int seconds_ = 0;
};

}  // namespace table
