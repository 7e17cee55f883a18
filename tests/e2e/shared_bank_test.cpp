// Two dealers on two work directories (two hosts) that share one bank in a PostgreSQL database of
// a server the test starts: a handle seated at one table is not seated at the other with the same
// account at the same time, and its account moves to the other table once it has left the first.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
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

// Generous: the tests wait for states, not for speeds.
constexpr seconds kLimit{120};

// A host of its own (a work directory) with a dealer on node 1 whose bank is `bank_url`.
class Table {
 public:
  explicit Table(const std::string& bank_url) : host_(dir_.path()) {
    host_.Init(8);
    std::ofstream(dir_.path() + "veldra.toml") << "[timing]\nnew_game_delay = 2\n"
                                               << "[bank]\npath = \"" << bank_url << "\"\n";
    dealer_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{VELDRA_BINARY, "--config", dir_.path() + "veldra.toml",
                                 dir_.path(), "1"},
        dir_.path() + "dealer.log");
  }
  ~Table() {
    dealer_->Signal(SIGTERM);
    EXPECT_EQ(dealer_->Wait(seconds(10)), 0) << dealer_->Output();
  }

  bool DealerOn() {
    const auto give_up = std::chrono::steady_clock::now() + seconds(20);
    while (host_.FindDealer() != 1 && dealer_->Running() &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(milliseconds(50));
    return host_.FindDealer() == 1;
  }
  std::unique_ptr<ChildProcess> Bot(int node, const std::string& name, int games, int seed) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{KAVSIM_BINARY, "bot", dir_.path(), "--node", std::to_string(node),
                                 "--name", name, "--games", std::to_string(games), "--seed",
                                 std::to_string(seed), "--think", "50-150"},
        dir_.path() + name + std::to_string(node) + ".log");
  }
  std::unique_ptr<ChildProcess> Chat(int node, const std::string& name) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{KAVSIM_BINARY, "chat", dir_.path(), "--node", std::to_string(node),
                                 "--name", name, "--plain"},
        dir_.path() + name + std::to_string(node) + ".log");
  }
  std::string Console() const { return dealer_->Output(); }

 private:
  TempDir dir_;
  HostDir host_;
  std::unique_ptr<ChildProcess> dealer_;
};

// The figures of a bot's last line "final balance: computed X, dealer says Y".
std::optional<std::pair<long, long>> FinalBalance(const std::string& log) {
  static const std::regex final_line("final balance: computed (-?[0-9]+), dealer says (-?[0-9]+)");
  std::smatch m;
  if (!std::regex_search(log, m, final_line)) return std::nullopt;
  return std::make_pair(std::stol(m[1]), std::stol(m[2]));
}

// Waits for the bot's end; its books as the dealer agrees to them.
std::optional<long> AgreedBalance(ChildProcess& bot) {
  EXPECT_EQ(bot.Wait(kLimit), 0) << bot.Output();
  const std::optional<std::pair<long, long>> final_balance = FinalBalance(bot.Output());
  EXPECT_TRUE(final_balance.has_value()) << bot.Output();
  if (!final_balance) return std::nullopt;
  EXPECT_EQ(final_balance->first, final_balance->second) << bot.Output();
  return final_balance->first;
}

// Waits until `condition` holds; false if it does not within the limit.
template <typename Condition>
bool WaitFor(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + kLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return true;
}

TEST(SharedBank, AHandleSeatedAtOneTableIsNotSeatedAtTheOtherAndItsAccountFollowsItWhenItLeaves) {
  pgtest::PostgresServer server;
  PGTEST_REQUIRE_SERVER(server);
  ASSERT_TRUE(server.CreateDatabase("shared")) << server.error();
  auto seat_owner = [&] {
    return server.Query("shared", "SELECT owner FROM seats WHERE key = 'alice'").value_or("?");
  };
  auto balance = [&] {
    return server.Query("shared", "SELECT balance FROM accounts WHERE key = 'alice'").value_or("?");
  };
  Table east(server.Url("shared"));
  Table west(server.Url("shared"));
  ASSERT_TRUE(east.DealerOn()) << east.Console();
  ASSERT_TRUE(west.DealerOn()) << west.Console();

  // Alice plays two games at the east table, from an account opened at the starting balance.
  const std::optional<long> books = AgreedBalance(*east.Bot(2, "Alice", 2, 41));
  ASSERT_TRUE(books.has_value());
  const std::string won = std::to_string(*books);
  EXPECT_EQ(balance(), won);
  EXPECT_EQ(seat_owner(), "") << "she left, and her seat came free";

  // She comes back to the east table and stays.
  auto east_alice = east.Chat(3, "Alice");
  east_alice->WriteLine("/bj cd");
  ASSERT_TRUE(east_alice->WaitForOutput("You have " + won + " Cyberdollars.", kLimit))
      << east_alice->Output();
  const std::string east_owner = seat_owner();
  ASSERT_FALSE(east_owner.empty());

  // Meanwhile the same handle, in another case, at the west table: told in one line that it plays
  // without the bank, from the node's own starting balance; its games leave the account alone.
  auto west_alice = west.Chat(3, "ALICE");
  west_alice->WriteLine("/bj cd");
  EXPECT_TRUE(west_alice->WaitForOutput("here you play without the bank", kLimit))
      << west_alice->Output();
  EXPECT_TRUE(west_alice->WaitForOutput("You have 1000 Cyberdollars.", kLimit))
      << west_alice->Output();
  EXPECT_TRUE(AgreedBalance(*west.Bot(2, "alice", 2, 42)).has_value());
  EXPECT_EQ(balance(), won);
  EXPECT_EQ(seat_owner(), east_owner);
  EXPECT_EQ(server.Query("shared", "SELECT count(*) FROM accounts"), "1");

  // Once she has left the east table, the west table gives her the account.
  east_alice->WriteLine("/quit");
  EXPECT_EQ(east_alice->Wait(seconds(10)), 0);
  ASSERT_TRUE(WaitFor([&] { return seat_owner().empty(); })) << seat_owner();
  west_alice->WriteLine("/quit");
  EXPECT_EQ(west_alice->Wait(seconds(10)), 0);
  auto back = west.Chat(3, "Alice");
  back->WriteLine("/bj cd");
  EXPECT_TRUE(back->WaitForOutput("You have " + won + " Cyberdollars.", kLimit)) << back->Output();
  const std::string west_owner = seat_owner();
  EXPECT_FALSE(west_owner.empty());
  EXPECT_NE(west_owner, east_owner);
  back->WriteLine("/quit");
  EXPECT_EQ(back->Wait(seconds(10)), 0);
}

TEST(SharedBank, ADatabaseThatCannotBeReachedIsRefusedBeforeLogOnWithoutShowingThePassword) {
  TempDir dir;
  HostDir host(dir.path());
  host.Init(8);
  TempDir nowhere;  // a socket folder without a server
  std::ofstream(dir.path() + "veldra.toml")
      << "[bank]\npath = \"postgresql://veldra:sesame@/kav?host=" << nowhere.path() << "\"\n";
  ChildProcess dealer({VELDRA_BINARY, "--config", dir.path() + "veldra.toml", dir.path(), "1"},
                      dir.path() + "dealer.log");
  EXPECT_EQ(dealer.Wait(kLimit), 69) << dealer.Output();
  const std::string said = dealer.Output();
  EXPECT_NE(said.find("the bank postgresql:///kav?host=" + nowhere.path() +
                      "&user=veldra: cannot connect"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("sesame"), std::string::npos) << said;
  EXPECT_EQ(host.InUse(1), 0);
}

}  // namespace
}  // namespace kav
