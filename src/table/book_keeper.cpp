#include <algorithm>
#include <climits>

#include "hostlink/receivers.h"
#include "table/account_book.h"
#include "table/game.h"
#include "table/say.h"

namespace table {
namespace {

// Handles compare without regard to ASCII case.
bool SameHandle(const Text& a, const Text& b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a.view()[i]) != fold(b.view()[i])) return false;
  }
  return true;
}

bool ValidNode(int node) {
  return node >= 1 && node <= kNodes;
}

}  // namespace

void BookKeeper::See(Game& game, int node) {
  if (!ValidNode(node) || At(node).seen) return;
  At(node).seen = true;
  Attach(game, node);
}

void BookKeeper::Attach(Game& game, int node) {
  const Text handle = hostlink::UserName(game.link, node);
  // Another dealer on the host (it logs on under the same handle as this one) has no account.
  if (handle.empty() || SameHandle(handle, hostlink::UserName(game.link, game.link.own_node))) {
    return;
  }
  for (int other = 1; other <= kNodes; ++other) {
    if (other != node && SameHandle(At(other).handle, handle)) {
      SayTo(game, node, kSeatedElsewhere);
      return;
    }
  }
  if (down_) {
    At(node).waiting = true;
    At(node).waiting_handle = handle;
    return;
  }
  int32_t balance = 0;
  switch (book_.Take(handle, game.table.settings.starting_balance, &balance)) {
    case AccountBook::Answer::kDone: {
      Node& n = At(node);
      // Seen while the book was down, he has played from the starting balance since: his account
      // takes what he won or lost meanwhile.
      const int64_t meanwhile = n.waiting ? int64_t{game.table.SeatOf(node).balance} -
                                                game.table.settings.starting_balance
                                          : 0;
      n.waiting = false;
      n.handle = handle;
      n.written = balance;
      game.table.SeatOf(node).balance = balance;
      ChangeBalance(game.table, node, meanwhile);
      Flush(game);
      return;
    }
    case AccountBook::Answer::kHeld:
      SayTo(game, node, kSeatedElsewhere);
      return;
    case AccountBook::Answer::kDown:
      At(node).waiting = true;
      At(node).waiting_handle = handle;
      GoDown(game);
      return;
  }
}

void BookKeeper::Left(Game& game, int node) {
  if (!ValidNode(node)) return;
  Flush(game);
  const Node n = At(node);
  At(node) = Node{};
  const int32_t balance = game.table.SeatOf(node).balance;
  if (down_) {
    // Kept until the book is back: his seat is still ours until its lease runs out.
    if (!n.handle.empty()) departed_.push_back({n.handle, true, balance, 0});
    if (n.waiting) {
      departed_.push_back(
          {n.waiting_handle, false, 0, int64_t{balance} - game.table.settings.starting_balance});
    }
    return;
  }
  if (!n.handle.empty() && book_.Free(n.handle) == AccountBook::Answer::kDown) {
    GoDown(game);  // the seat comes free when its lease runs out
  }
}

void BookKeeper::SettleDeparted(Game& game) {
  std::vector<AccountBook::Entry> entries;
  for (const Departed& d : departed_) {
    int32_t balance = d.balance;
    if (!d.seated) {
      if (book_.Take(d.handle, game.table.settings.starting_balance, &balance) !=
          AccountBook::Answer::kDone) {
        continue;  // held elsewhere now (or down again): what he did meanwhile stays unbanked
      }
      const int64_t sum = int64_t{balance} + d.meanwhile;
      balance = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
    }
    entries.push_back({d.handle, balance});
  }
  departed_.clear();
  if (entries.empty()) return;
  std::vector<Text> lost;
  if (book_.Write(entries, &lost) == AccountBook::Answer::kDown) {
    GoDown(game);
    return;
  }
  for (const AccountBook::Entry& entry : entries) book_.Free(entry.handle);
}

void BookKeeper::Flush(const Game& game) {
  if (down_) return;
  std::vector<AccountBook::Entry> entries;
  for (int node = 1; node <= kNodes; ++node) {
    const Node& n = At(node);
    const int32_t balance = game.table.SeatOf(node).balance;
    if (!n.handle.empty() && balance != n.written) entries.push_back({n.handle, balance});
  }
  if (entries.empty()) return;
  std::vector<Text> lost;
  if (book_.Write(entries, &lost) == AccountBook::Answer::kDown) {
    GoDown(game);
    return;
  }
  std::vector<int> lost_nodes;
  for (int node = 1; node <= kNodes; ++node) {
    Node& n = At(node);
    if (n.handle.empty()) continue;
    bool was_lost = false;
    for (const Text& handle : lost) was_lost = was_lost || SameHandle(handle, n.handle);
    if (was_lost) {
      n.handle = Text();  // another dealer took the seat after ours ran out: ours plays on alone
      lost_nodes.push_back(node);
    } else {
      n.written = game.table.SeatOf(node).balance;
    }
  }
  for (int node : lost_nodes) SayTo(game, node, kSeatedElsewhere);
}

void BookKeeper::Tick(Game& game) {
  ++seconds_;
  if (!down_) {
    if (seconds_ < kBookRenewSeconds) return;
    seconds_ = 0;
    if (book_.Renew() == AccountBook::Answer::kDown) GoDown(game);
    return;
  }
  if (seconds_ < kBookRetrySeconds) return;
  seconds_ = 0;
  if (book_.Renew() != AccountBook::Answer::kDone) return;
  down_ = false;
  game.console().WriteLine("The bank is back; what waited for it is written now.");
  Flush(game);
  if (!down_) SettleDeparted(game);
  for (int node = 1; node <= kNodes && !down_; ++node) {
    if (At(node).waiting) Attach(game, node);
  }
}

bool BookKeeper::Richest(const Game& game, size_t count, std::vector<AccountBook::Entry>* entries) {
  Flush(game);
  if (down_) return false;
  if (book_.Richest(count, entries) == AccountBook::Answer::kDown) {
    GoDown(game);
    return false;
  }
  return true;
}

void BookKeeper::GoDown(const Game& game) {
  if (down_) return;
  down_ = true;
  seconds_ = 0;
  game.console().WriteLine("The bank cannot be used: " + book_.Fault());
  game.console().WriteLine("Balances are kept in memory; the bank is tried again once a minute.");
  SayToTable(game, kBankDown);
}

}  // namespace table
