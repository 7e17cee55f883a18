// A host that writes each record in two parts, against a dealer of either system (the Linux one
// natively, the Windows one under Wine): what the dealer promises a host that finishes each record
// within its settle time, and what becomes of a record that a host leaves half written for longer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host_files.h"

namespace kav {

// The dealer's settle time unless its settings say otherwise.
inline constexpr std::chrono::milliseconds kDealerSettle{20};

// "^A^nOk, your bet will now be ^A^p25 ^A^nCyberdollars." -> 25; -1 for any other text.
inline int BetAnswer(const std::string& text) {
  static const std::string kStart = "^A^nOk, your bet will now be ^A^p";
  if (text.rfind(kStart, 0) != 0) return -1;
  return std::atoi(text.c_str() + kStart.size());
}

// Per user node, the bets asked for and the bets confirmed, each in its order.
struct Bets {
  std::map<int, std::vector<int>> sent;
  std::map<int, std::vector<int>> confirmed;
};

// Shows each of `users` what waits for them, noting the bets confirmed; returns how many
// messages there were.
inline int TakeAnswers(HostDir& host, const std::vector<int>& users, Bets& bets) {
  int seen = 0;
  for (int node : users) {
    for (const Message& m : host.Drain(node)) {
      ++seen;
      if (const int bet = BetAnswer(m.text); bet >= 0) bets.confirmed[node].push_back(bet);
    }
  }
  return seen;
}

// The users send 60 bets in a fast burst, in turns, to the dealer on `dealer`, through a host that
// marks each slot first and then writes the record in two parts `pause` apart; the users read
// their answers as they come, until none came for `quiet`. Each command stands behind 120 blanks,
// so the first half of a record (its text cut after 113 characters) holds no command.
inline Bets SplitBurst(HostDir& host, int dealer, const std::vector<int>& users,
                       std::chrono::microseconds pause, std::chrono::seconds quiet) {
  Bets bets;
  host.SplitWrites(pause);
  for (int i = 0; i < 60; ++i) {
    const int node = users[static_cast<size_t>(i) % users.size()];
    const int bet = 10 + i;
    Message m;
    m.type = kPrivate;
    m.from_node = node;
    m.sender = "user" + std::to_string(node);
    m.text = std::string(120, ' ') + "bet " + std::to_string(bet);
    host.Deliver(dealer, m);
    bets.sent[node].push_back(bet);
    if (i % 7 == 0) TakeAnswers(host, users, bets);
  }
  host.SplitWrites(std::chrono::microseconds::zero());
  auto last_seen = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - last_seen < quiet) {
    if (TakeAnswers(host, users, bets) > 0) last_seen = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return bets;
}

// Every bet confirmed once, in the order asked, as long as the host finished each record within
// the settle time. A host that slept past it (a machine so busy that a pause of half the settle
// time took longer than all of it) broke that rule itself: then each confirmation is still one
// of the bets asked, at most once and in order.
inline void ExpectEveryBetOnceInOrder(const HostDir& host, const Bets& bets) {
  const bool kept_the_rule = host.longest_split() < kDealerSettle;
  for (const auto& [node, sent] : bets.sent) {
    const auto found = bets.confirmed.find(node);
    const std::vector<int> confirmed =
        found == bets.confirmed.end() ? std::vector<int>{} : found->second;
    if (kept_the_rule) {
      EXPECT_EQ(confirmed, sent) << "node " << node;
      continue;
    }
    size_t at = 0;
    for (int bet : confirmed) {
      while (at < sent.size() && sent[at] != bet) ++at;
      EXPECT_LT(at, sent.size()) << "node " << node << ": bet " << bet << " out of order or twice";
      ++at;
    }
  }
  if (!kept_the_rule) {
    std::cout << "The host took " << host.longest_split().count()
              << " us between the two parts of a record: more than the settle time.\n";
  }
}

// A host that stops inside a record for longer than the settle time: it marks the free slot 0 of
// the dealer's files (whose record the dealer has blanked), writes the first half of a record
// whose text is "bet 10", blanks and a "0" (in the second half: the whole record asks for a bet
// of 100), raises the dealer's change flag, and writes the second half only once the dealer has
// freed the slot. Then `user` asks for his balance. Returns the bets confirmed to `user` until
// that answer came (for at most `limit`).
inline std::vector<int> BetCutInHalf(HostDir& host, int dealer, int user,
                                     std::chrono::seconds limit) {
  auto until = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  Message m;
  m.type = kPrivate;
  m.from_node = user;
  m.sender = "user" + std::to_string(user);
  Bets bets;
  std::vector<int> users = {user};
  // Slot 0 used once, so that the dealer has freed it and blanked its record.
  m.text = "hand";
  host.Deliver(dealer, m);
  EXPECT_TRUE(until([&] { return host.ReadFile(FlagFile(dealer)).at(0) == 0; }));
  TakeAnswers(host, users, bets);

  m.text = "bet 10" + std::string(107, ' ') + "0";
  const std::vector<uint8_t> record = m.Encode();
  const auto half = static_cast<std::ptrdiff_t>(record.size() / 2);
  host.WriteAt(FlagFile(dealer), 0, {1});
  host.WriteAt(MessageFile(dealer), 0, std::vector<uint8_t>(record.begin(), record.begin() + half));
  host.WriteAt("CHGIDX.TCH", static_cast<size_t>(dealer), {1});
  EXPECT_TRUE(until([&] { return host.ReadFile(FlagFile(dealer)).at(0) == 0; }))
      << "the half record was never taken";
  host.WriteAt(MessageFile(dealer), static_cast<size_t>(half),
               std::vector<uint8_t>(record.begin() + half, record.end()));
  host.WriteAt("CHGIDX.TCH", static_cast<size_t>(dealer), {1});

  m.text = "cd";
  host.Deliver(dealer, m);
  bool balance = false;
  EXPECT_TRUE(until([&] {
    for (const Message& answer : host.Drain(user)) {
      if (const int bet = BetAnswer(answer.text); bet >= 0) bets.confirmed[user].push_back(bet);
      if (answer.text.find("^A^nYou have ^A^p") == 0) balance = true;
    }
    return balance;
  })) << "the dealer answers nothing after the half record";
  return bets.confirmed[user];
}

}  // namespace kav
