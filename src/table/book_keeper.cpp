#include <algorithm>
#include <climits>

#include "hostlink/receivers.h"
#include "table/account_book.h"
#include "table/game.h"
#include "table/say.h"

namespace table {
namespace {

bool SameHandle(const Text& a, const Text& b) {
  return SameAccount(a.view(), b.view());
}

bool ValidNode(int node) {
  return node >= 1 && node <= kNodes;
}

}  // namespace

std::string AccountKey(std::string_view handle) {
  std::string key(handle);
  for (char& c : key) c = FoldAscii(c);
  return key;
}

bool SameAccount(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

void BookKeeper::See(Game& game, int node) {
  if (!ValidNode(node) || At(node).seen) return;
  At(node).seen = true;
  Attach(game, node);
  Tell(game, notices_);
}

void BookKeeper::Attach(Game& game, int node) {
  const Text handle = hostlink::UserName(game.link, node);
  // Another dealer on the host (it logs on under the same handle as this one) has no account.
  if (handle.empty() || SameHandle(handle, hostlink::UserName(game.link, game.link.own_node))) {
    return;
  }
  for (int other = 1; other <= kNodes; ++other) {
    if (other != node && SameHandle(At(other).handle, handle)) {
      notices_.ToNode(node, kSeatedElsewhere);
      return;
    }
  }
  // What he was told before he left is written before his account is read again.
  if (!down_ && Waits(handle) && SettleDeparted(game) == AccountBook::Answer::kDown) {
    GoDown(game);
  }
  if (down_) {
    WaitForBook(game, node, handle);
    return;
  }
  int32_t balance = 0;
  switch (Waits(handle) ? AccountBook::Answer::kHeld
                        : book_.Take(handle, game.table.settings.starting_balance, &balance)) {
    case AccountBook::Answer::kDone: {
      Node& n = At(node);
      // Seen while the book was down, he has played from the starting balance since: his account
      // takes what he won or lost meanwhile.
      const int64_t meanwhile =
          n.waiting ? int64_t{game.table.SeatOf(node).balance} - n.waiting_base : 0;
      n.waiting = false;
      n.handle = handle;
      n.written = balance;
      game.table.SeatOf(node).balance = balance;
      ChangeBalance(game.table, node, meanwhile);
      Flush(game);
      return;
    }
    case AccountBook::Answer::kHeld:
      notices_.ToNode(node, kSeatedElsewhere);
      return;
    case AccountBook::Answer::kUnusable:
      game.console().WriteLine("The bank cannot be used for node " + std::to_string(node) + ": " +
                               book_.Fault() + ".");
      notices_.ToNode(node, kAccountUnusable);
      return;
    case AccountBook::Answer::kDown:
      WaitForBook(game, node, handle);
      GoDown(game);
      return;
  }
}

void BookKeeper::WaitForBook(Game& game, int node, const Text& handle) {
  Node& n = At(node);
  if (n.waiting) return;  // waiting already (a try that failed again): he plays on as he is
  n.waiting = true;
  n.waiting_handle = handle;
  n.waiting_base = game.table.settings.starting_balance;
  for (const AccountBook::Entry& known : known_) {
    if (!SameHandle(known.handle, handle)) continue;
    // He left since the book last had his account, with this balance: he plays on from it, and
    // his account takes what he wins or loses meanwhile.
    game.table.SeatOf(node).balance = known.balance;
    n.waiting_base = known.balance;
  }
  for (auto d = departed_.begin(); d != departed_.end(); ++d) {
    if (!SameHandle(d->handle, handle)) continue;
    // Back before what he was told could be written: he plays on from it, as if he had stayed.
    game.table.SeatOf(node).balance = d->balance;
    if (d->seated) {
      n.waiting = false;
      n.handle = d->handle;
      n.written = d->base;
    } else {
      n.waiting_base = d->base;
    }
    departed_.erase(d);
    return;
  }
}

void BookKeeper::Left(Game& game, int node) {
  Leave(game, node);
  Tell(game, notices_);
}

void BookKeeper::Leave(Game& game, int node) {
  if (!ValidNode(node)) return;
  Flush(game);
  const Node n = At(node);
  At(node) = Node{};
  const int32_t balance = game.table.SeatOf(node).balance;
  if (down_) {
    // Kept until the book is back: his seat is still ours until its lease runs out.
    if (!n.handle.empty()) AddDeparted({n.handle, true, balance, n.written});
  }
  if (n.waiting) {
    AddDeparted({n.waiting_handle, false, balance, n.waiting_base});
  }
  if (down_) return;
  if (!n.handle.empty()) Remember(n.handle, balance);
  if (!n.handle.empty() && book_.Free(n.handle) == AccountBook::Answer::kDown) {
    GoDown(game);  // the seat comes free when its lease runs out
    return;
  }
  if (n.waiting && SettleDeparted(game) == AccountBook::Answer::kDown) GoDown(game);
}

void BookKeeper::Remember(const Text& handle, int32_t balance) {
  std::erase_if(known_, [&](const AccountBook::Entry& e) { return SameHandle(e.handle, handle); });
  if (known_.size() == kKnownHandles) known_.erase(known_.begin());
  known_.push_back({handle, balance});
}

void BookKeeper::AddDeparted(Departed departed) {
  for (Departed& d : departed_) {
    if (!SameHandle(d.handle, departed.handle)) continue;
    // He came back while the book was down, played from the starting balance and left again:
    // what he did the second time comes on top of what he was told the first.
    const int64_t sum = int64_t{d.balance} + departed.balance - departed.base;
    d.balance = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
    return;
  }
  departed_.push_back(std::move(departed));
}

bool BookKeeper::Waits(const Text& handle) const {
  for (const Departed& d : departed_) {
    if (SameHandle(d.handle, handle)) return true;
  }
  return false;
}

void BookKeeper::ReportHeld(const Game& game, Departed& departed, AccountBook::Answer why) {
  if (departed.reported) return;
  departed.reported = true;
  if (why == AccountBook::Answer::kUnusable) {
    game.console().WriteLine("The bank cannot be used for " + departed.handle.str() + ": " +
                             book_.Fault() + "; what it won or lost here waits.");
    return;
  }
  game.console().WriteLine("The bank's account " + departed.handle.str() +
                           " is at another dealer's table: what it won or lost here waits until"
                           " it is free.");
}

AccountBook::Answer BookKeeper::SettleDeparted(const Game& game) {
  std::vector<AccountBook::Entry> entries;
  for (Departed& d : departed_) {
    if (!d.seated) {
      int32_t held = 0;
      const AccountBook::Answer taken =
          book_.Take(d.handle, game.table.settings.starting_balance, &held);
      if (taken == AccountBook::Answer::kDown) return taken;
      if (taken == AccountBook::Answer::kHeld || taken == AccountBook::Answer::kUnusable) {
        ReportHeld(game, d, taken);
        continue;
      }
      const int64_t sum = int64_t{held} + d.balance - d.base;
      d.seated = true;
      d.balance = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
      d.base = held;
    }
    entries.push_back({d.handle, d.balance});
  }
  if (entries.empty()) return AccountBook::Answer::kDone;
  std::vector<Text> lost;
  if (book_.Write(entries, &lost) == AccountBook::Answer::kDown) return AccountBook::Answer::kDown;
  std::vector<Text> written;
  std::erase_if(departed_, [&](Departed& d) {
    if (!d.seated) return false;
    for (const Text& handle : lost) {
      if (!SameHandle(handle, d.handle)) continue;
      // Another dealer took the seat after ours ran out: what was won or lost here is added to
      // the account once the seat can be had again.
      d.seated = false;
      ReportHeld(game, d, AccountBook::Answer::kHeld);
      return false;
    }
    written.push_back(d.handle);
    Remember(d.handle, d.balance);
    return true;
  });
  // Written: a seat that cannot be freed now comes free when its lease runs out.
  for (const Text& handle : written) {
    if (book_.Free(handle) == AccountBook::Answer::kDown) return AccountBook::Answer::kDown;
  }
  return AccountBook::Answer::kDone;
}

AccountBook::Answer BookKeeper::WriteNodes(const Game& game) {
  std::vector<AccountBook::Entry> entries;
  for (int node = 1; node <= kNodes; ++node) {
    const Node& n = At(node);
    const int32_t balance = game.table.SeatOf(node).balance;
    if (!n.handle.empty() && balance != n.written) entries.push_back({n.handle, balance});
  }
  if (entries.empty()) return AccountBook::Answer::kDone;
  std::vector<Text> lost;
  if (book_.Write(entries, &lost) == AccountBook::Answer::kDown) return AccountBook::Answer::kDown;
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
  for (int node : lost_nodes) notices_.ToNode(node, kSeatedElsewhere);
  return AccountBook::Answer::kDone;
}

void BookKeeper::Flush(const Game& game) {
  if (!down_ && WriteNodes(game) == AccountBook::Answer::kDown) GoDown(game);
  Tell(game, notices_);
}

void BookKeeper::Tick(Game& game) {
  Count(game);
  Tell(game, notices_);
}

void BookKeeper::Count(Game& game) {
  ++seconds_;
  if (!down_) {
    if (seconds_ < kBookRenewSeconds) return;
    seconds_ = 0;
    if (book_.Renew() == AccountBook::Answer::kDown ||
        SettleDeparted(game) == AccountBook::Answer::kDown) {
      GoDown(game);
    }
    return;
  }
  if (seconds_ < kBookRetrySeconds) return;
  seconds_ = 0;
  // Back only once what waited is written; a try that fails part way stays down, unsaid.
  if (book_.Renew() != AccountBook::Answer::kDone) return;
  if (WriteNodes(game) != AccountBook::Answer::kDone) return;
  if (SettleDeparted(game) != AccountBook::Answer::kDone) return;
  down_ = false;
  game.console().WriteLine("The bank is back; what waited for it is written now.");
  for (int node = 1; node <= kNodes && !down_; ++node) {
    if (At(node).waiting) Attach(game, node);
  }
}

bool BookKeeper::Richest(const Game& game, size_t count, std::vector<AccountBook::Entry>* entries) {
  Flush(game);
  if (down_) return false;
  if (book_.Richest(count, entries) == AccountBook::Answer::kDown) {
    GoDown(game);
    Tell(game, notices_);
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
  notices_.ToTable(kBankDown);
}

}  // namespace table
