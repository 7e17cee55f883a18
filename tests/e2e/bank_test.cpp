// The dealer with a bank (an SQLite file in the test's folder, or a database on a PostgreSQL server
// that the test starts) at a table of kavsim bots that keep their own books: stopped and started
// again, or killed at random moments, the dealer gives every bot back the balance its books say,
// and the bank holds one account per handle with the final figures.
//
// KILL_ROUNDS sets how many times the dealer is killed (default 5; scripts/kill_test.sh --bank
// runs 100).
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "host_files.h"
#include "support/postgres_server.h"

namespace kav {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds kLimit{120};  // generous: the tests wait for states, not for speeds

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// What the bank file holds: the balance of every account by handle, and the seats held.
struct BankFile {
  std::map<std::string, long> balances;
  int seats = 0;
};

BankFile ReadBank(const std::string& path) {
  BankFile bank;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT handle, balance FROM accounts", -1, &statement, nullptr),
            SQLITE_OK);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    bank.balances[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] =
        static_cast<long>(sqlite3_column_int64(statement, 1));
  }
  sqlite3_finalize(statement);
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM seats", -1, &statement, nullptr),
            SQLITE_OK);
  if (sqlite3_step(statement) == SQLITE_ROW) bank.seats = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return bank;
}

// What a PostgreSQL bank holds, as ReadBank tells it of a file.
BankFile ReadBank(pgtest::PostgresServer& server, const std::string& database) {
  BankFile bank;
  const std::string all =
      server.Query(database, "SELECT string_agg(handle || '=' || balance, ' ') FROM accounts")
          .value_or("");
  static const std::regex entry("([^ =]+)=(-?[0-9]+)");
  for (std::sregex_iterator it(all.begin(), all.end(), entry), end; it != end; ++it)
    bank.balances[(*it)[1]] = std::stol((*it)[2]);
  bank.seats = std::stoi(server.Query(database, "SELECT count(*) FROM seats").value_or("-1"));
  return bank;
}

enum class Backend { kSqlite, kPostgres };

class BankGame : public ::testing::TestWithParam<Backend> {
 protected:
  BankGame() : host_(tmp_.path() + "work") {}

  void SetUp() override {
    if (GetParam() == Backend::kPostgres) {
      server_ = std::make_unique<pgtest::PostgresServer>();
      PGTEST_REQUIRE_SERVER(*server_);
      ASSERT_TRUE(server_->CreateDatabase("bank")) << server_->error();
      bank_ = server_->Url("bank");
    }
    std::filesystem::create_directory(host_.path());
    host_.Init(8);
    // A short pause between games keeps the table busy.
    std::ofstream(settings_) << "[bank]\npath = \"" << bank_
                             << "\"\n[timing]\nnew_game_delay = 2\n";
  }

  std::unique_ptr<ChildProcess> StartDealer() {
    auto dealer = std::make_unique<ChildProcess>(
        std::vector<std::string>{VELDRA_BINARY, "--config", settings_, host_.path(), "1"},
        tmp_.path() + "dealer" + std::to_string(++dealers_) + ".log");
    EXPECT_TRUE(dealer->WaitForOutput("Logging onto KAV as node 1\n", kLimit)) << dealer->Output();
    return dealer;
  }

  std::unique_ptr<ChildProcess> Bot(int node, const std::string& name, int seed) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{KAVSIM_BINARY, "bot", host_.path(), "--node", std::to_string(node),
                                 "--name", name, "--seed", std::to_string(seed), "--think",
                                 "50-200", "--bank"},
        tmp_.path() + name + ".log");
  }

  // Waits until every bot's log holds `part` `times` times (counted from `from`, a position in
  // each log).
  void WaitForAll(const std::vector<std::unique_ptr<ChildProcess>>& bots, const std::string& part,
                  size_t times, const std::vector<size_t>& from = {}) {
    for (size_t i = 0; i < bots.size(); ++i) {
      const size_t start = from.empty() ? 0 : from[i];
      ASSERT_TRUE(bots[i]->WaitForOutput(
          [&](const std::string& log) {
            return log.size() >= start && Count(log.substr(start), part) >= times;
          },
          kLimit))
          << part << "\n"
          << bots[i]->Output();
    }
  }

  // Stops the bots (each asks CD a last time and logs the figures), then the dealer; each bot's
  // final books, the dealer's answer and the bank's account agree, one account per bot.
  void StopAndCompare(std::vector<std::unique_ptr<ChildProcess>>& bots,
                      const std::vector<std::string>& names, ChildProcess& dealer) {
    static const std::regex final_line(
        "final balance: computed (-?[0-9]+), dealer says (-?[0-9]+)");
    std::map<std::string, long> finals;
    for (size_t i = 0; i < bots.size(); ++i) {
      bots[i]->Signal(SIGTERM);
      ASSERT_EQ(bots[i]->Wait(kLimit), 0) << bots[i]->Output();
      const std::string log = bots[i]->Output();
      std::smatch m;
      ASSERT_TRUE(std::regex_search(log, m, final_line)) << log;
      EXPECT_EQ(m[1], m[2]) << log;
      EXPECT_EQ(Count(log, "MISMATCH"), 0u) << log;
      finals[names[i]] = std::stol(m[1]);
    }
    dealer.Signal(SIGTERM);
    EXPECT_EQ(dealer.Wait(kLimit), 0) << dealer.Output();
    const BankFile bank = Bank();
    EXPECT_EQ(bank.balances, finals);
    EXPECT_EQ(bank.seats, 0) << "an orderly end frees every seat";
  }

  TempDir tmp_;
  HostDir host_;
  const std::string settings_ = tmp_.path() + "veldra.toml";
  // What the test's bank holds now.
  BankFile Bank() { return server_ ? ReadBank(*server_, "bank") : ReadBank(bank_); }

  std::unique_ptr<pgtest::PostgresServer> server_;
  std::string bank_ = tmp_.path() + "bank.db";
  int dealers_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Bank, BankGame, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const ::testing::TestParamInfo<Backend>& param) {
                           return std::string(param.param == Backend::kSqlite ? "Sqlite"
                                                                              : "Postgres");
                         });

TEST_P(BankGame, ADealerStartedAgainGivesEveryBotTheBalanceOfItsBooks) {
  auto dealer = StartDealer();
  std::vector<std::unique_ptr<ChildProcess>> bots;
  bots.push_back(Bot(2, "Alice", 31));
  bots.push_back(Bot(3, "Bruno", 32));
  WaitForAll(bots, "game over", 2);

  dealer->Signal(SIGTERM);
  ASSERT_EQ(dealer->Wait(kLimit), 0) << dealer->Output();
  WaitForAll(bots, "the dealer has left the host", 1);
  std::vector<size_t> marks;
  for (auto& bot : bots) marks.push_back(bot->Output().size());

  dealer = StartDealer();
  // Each bot's first answer from the new dealer is a check of its books, and two games later it
  // checks again.
  WaitForAll(bots, "balance check: computed", 1, marks);
  WaitForAll(bots, "game over", 2, marks);
  for (size_t i = 0; i < bots.size(); ++i) {
    const std::string after = bots[i]->Output().substr(marks[i]);
    EXPECT_NE(after.find("(ok)"), std::string::npos) << after;
    EXPECT_EQ(Count(after, "MISMATCH"), 0u) << after;
  }
  StopAndCompare(bots, {"Alice", "Bruno"}, *dealer);
}

// A password in the bank's location (a URL's parameter for PostgreSQL, a file name that looks
// like a key=value setting for SQLite) is in no line the dealer writes.
TEST_P(BankGame, NoLineShowsThePasswordInTheBanksLocation) {
  bank_ = server_ ? bank_ + "&password=s3cretpw" : tmp_.path() + "bank password=s3cretpw.db";
  std::ofstream(settings_) << "[bank]\npath = \"" << bank_ << "\"\n";
  auto dealer = StartDealer();
  dealer->Signal(SIGTERM);
  ASSERT_EQ(dealer->Wait(kLimit), 0) << dealer->Output();
  const std::string output = dealer->Output();
  EXPECT_NE(output.find("\nBank: "), std::string::npos) << output;
  if (!server_) {
    EXPECT_NE(output.find("password=***"), std::string::npos) << output;
  }
  EXPECT_EQ(output.find("s3cretpw"), std::string::npos) << output;
}

// What `node` on `host` is told, by text, waiting until the dealer has answered with `last`.
std::vector<std::string> TextsUntil(HostDir& host, int node, const std::string& last) {
  std::vector<std::string> texts;
  const auto give_up = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < give_up) {
    for (const Message& m : host.Drain(node)) texts.push_back(m.text);
    if (!texts.empty() && texts.back().find(last) != std::string::npos) break;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return texts;
}

Message Command(int node, const std::string& name, const std::string& text) {
  Message m;
  m.type = kPrivate;
  m.from_node = node;
  m.to_node = -1;
  m.sender = name;
  m.text = text;
  return m;
}

TEST_P(BankGame, TwoDealersSharingTheBankSeatAHandleAtOneOfThemOnly) {
  TempDir other_tmp;
  HostDir other(other_tmp.path());
  other.Init(8);
  auto first = StartDealer();
  auto second = std::make_unique<ChildProcess>(
      std::vector<std::string>{VELDRA_BINARY, "--config", settings_, other.path(), "1"},
      tmp_.path() + "second.log");
  ASSERT_TRUE(second->WaitForOutput("Logging onto KAV as node 1\n", kLimit)) << second->Output();
  host_.LogOnUser(2, "Alice");
  other.LogOnUser(2, "ALICE");
  host_.Drain(2);
  other.Drain(2);

  host_.Deliver(1, Command(2, "Alice", "cd"));
  EXPECT_EQ(TextsUntil(host_, 2, "Cyberdollars"),
            std::vector<std::string>{"^A^nYou have ^A^p1000^A^n Cyberdollars."});
  other.Deliver(1, Command(2, "ALICE", "cd"));
  const std::vector<std::string> told = TextsUntil(other, 2, "Cyberdollars");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_NE(told[0].find("here you play without the bank"), std::string::npos) << told[0];
  EXPECT_EQ(told[1], "^A^nYou have ^A^p1000^A^n Cyberdollars.");
  EXPECT_EQ(Bank().seats, 1);

  // Once she has left the first table, her handle is seated at the second from its next user.
  Message log_off = Command(2, "Alice", "");
  log_off.type = kLogOff;
  host_.Deliver(1, log_off);
  ASSERT_TRUE(first->WaitForOutput([&](const std::string&) { return Bank().seats == 0; }, kLimit));
  other.LogOnUser(3, "alice");
  other.Drain(3);
  other.Deliver(1, Command(3, "alice", "cd"));
  EXPECT_EQ(TextsUntil(other, 3, "Cyberdollars"),
            std::vector<std::string>{"^A^nYou have ^A^p1000^A^n Cyberdollars."});
  EXPECT_EQ(Bank().seats, 1);

  for (ChildProcess* dealer : {first.get(), second.get()}) {
    dealer->Signal(SIGTERM);
    EXPECT_EQ(dealer->Wait(kLimit), 0) << dealer->Output();
  }
  EXPECT_EQ(Bank().seats, 0);
}

int KillRounds() {
  const char* value = std::getenv("KILL_ROUNDS");
  return value != nullptr ? std::max(1, std::atoi(value)) : 5;
}

TEST_P(BankGame, KilledAtAnyMomentTheDealerLosesNoResultItToldAndCountsNoneTwice) {
  std::vector<std::unique_ptr<ChildProcess>> bots;
  const std::vector<std::string> names{"Alice", "Bruno", "Carla"};
  for (int i = 0; i < 3; ++i) bots.push_back(Bot(2 + i, names[static_cast<size_t>(i)], 40 + i));
  std::mt19937 random(20261225);

  const int rounds = KillRounds();
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto dealer = StartDealer();
    // A game is dealt every few seconds: the kill falls in the pause, a turn, the dealer's play
    // or the settlement.
    std::this_thread::sleep_for(milliseconds(500 + random() % 6500));
    dealer->Signal(SIGKILL);
    ASSERT_EQ(dealer->Wait(kLimit), 128 + SIGKILL);
  }
  std::vector<size_t> marks;
  for (auto& bot : bots) marks.push_back(bot->Output().size());
  auto dealer = StartDealer();
  WaitForAll(bots, "game over", 1, marks);

  // A check after a restart that cut none of the bot's games must hold to the Cyberdollar; after
  // one that did, the bank may hold results the bot was never told, but never more than it had
  // at stake.
  static const std::regex cut_line(
      "balance after a cut game: computed (-?[0-9]+), dealer says (-?[0-9]+), at stake ([0-9]+)");
  for (auto& bot : bots) {
    const std::string log = bot->Output();
    EXPECT_EQ(Count(log, "MISMATCH"), 0u) << log;
    // Most restarts are followed by a check before the next kill.
    EXPECT_GE(Count(log, "balance check: computed") + Count(log, "after a cut game"),
              static_cast<size_t>(rounds / 2))
        << log;
    for (std::sregex_iterator it(log.begin(), log.end(), cut_line), end; it != end; ++it) {
      const long told = std::stol((*it)[1]);
      const long banked = std::stol((*it)[2]);
      EXPECT_LE(std::labs(banked - told), std::stol((*it)[3])) << it->str();
    }
  }
  StopAndCompare(bots, names, *dealer);
}

}  // namespace
}  // namespace kav
