// The real dealer at a table of simulated users: bots that play whole games by what they are
// shown, a chat user typing commands and actions. Every test has a work directory and a dealer of
// its own, so the tests can run side by side; every wait has a deadline. The dealers deal after a
// pause of 2 s (quick_settings.h) but where a test shows the defaults or other settings.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "actions.h"
#include "child_process.h"
#include "host_files.h"
#include "quick_settings.h"

namespace kav {
namespace {

using std::chrono::seconds;

// A game of two takes a few seconds; with the default pause, the first deal comes 20 s after the
// dealer starts.
constexpr seconds kGamesTimeout{100};

class KavsimGame : public ::testing::Test {
 protected:
  KavsimGame() : dir_(tmp_.path()) { dir_.Init(8); }

  // The dealer's options before its operands.
  virtual std::vector<std::string> DealerOptions() { return SettingsOptions(); }

  void SetUp() override {
    dealer_options_ = DealerOptions();
    dealer_ = std::make_unique<ChildProcess>(
        Joined(Joined({VELDRA_BINARY}, dealer_options_), {tmp_.path(), "1"}),
        tmp_.path() + "dealer.log");
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (dir_.FindDealer() != 1 && std::chrono::steady_clock::now() < deadline) {
      ASSERT_TRUE(dealer_->Running()) << dealer_->Output();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(dir_.FindDealer(), 1) << dealer_->Output();
  }

  void TearDown() override {
    dealer_->Signal(SIGTERM);
    EXPECT_EQ(dealer_->Wait(seconds(10)), 0) << dealer_->Output();
    EXPECT_EQ(dir_.InUse(1), 0);  // the dealer logged off in order
  }

  std::unique_ptr<ChildProcess> Bot(int node, const std::string& name,
                                    std::vector<std::string> extra) {
    std::vector<std::string> argv = {
        KAVSIM_BINARY, "bot", tmp_.path(), "--node", std::to_string(node),
        "--name",      name,  "--think",   "100-300"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<ChildProcess>(argv, tmp_.path() + name + ".log");
  }

  std::unique_ptr<ChildProcess> Chat(int node, const std::string& name) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{KAVSIM_BINARY, "chat", tmp_.path(), "--node", std::to_string(node),
                                 "--name", name, "--plain"},
        tmp_.path() + name + ".log");
  }

  // The figures of a bot's last line "final balance: computed X, dealer says Y".
  static std::optional<std::pair<long, long>> FinalBalance(const std::string& log) {
    static const std::regex final_line(
        "final balance: computed (-?[0-9]+), dealer says (-?[0-9]+)");
    std::smatch m;
    if (!std::regex_search(log, m, final_line)) return std::nullopt;
    return std::make_pair(std::stol(m[1]), std::stol(m[2]));
  }

  static void ExpectBooksMatch(ChildProcess& bot) {
    ASSERT_EQ(bot.Wait(kGamesTimeout), 0) << bot.Output();
    const std::string log = bot.Output();
    std::optional<std::pair<long, long>> final_balance = FinalBalance(log);
    ASSERT_TRUE(final_balance.has_value()) << log;
    EXPECT_EQ(final_balance->first, final_balance->second) << log;
    EXPECT_EQ(log.find("MISMATCH"), std::string::npos) << log;
  }

  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  TempDir tmp_;
  HostDir dir_;
  std::unique_ptr<ChildProcess> dealer_;
  std::vector<std::string> dealer_options_;
};

TEST_F(KavsimGame, ChatAndBotRefuseANameTheHostCannotTakeWithItsSentenceAndExitCode64) {
  const std::string no_room =
      "The host's character set has no room for a character of that name; choose another.";
  struct Case {
    const char* name;
    std::string said;
  };
  const Case cases[] = {{"\xc5\x81ukasz", no_room},             // Łukasz
                        {"\xe6\x9d\x8e\xe9\x9b\xb7", no_room},  // 李雷
                        {"Blackjack\xc2\xa0"
                         "Dealer",
                         "reads as the dealer's"}};
  const std::vector<std::vector<std::string>> ways = {{"chat", "--check"}, {"chat"}, {"bot"}};
  int run = 0;
  for (const Case& c : cases) {
    for (const auto& way : ways) {
      std::vector<std::string> argv = {KAVSIM_BINARY, way[0], tmp_.path(), "--name", c.name};
      argv.insert(argv.end(), way.begin() + 1, way.end());
      ChildProcess kavsim(argv, tmp_.path() + "refused" + std::to_string(++run) + ".log");
      EXPECT_EQ(kavsim.Wait(seconds(10)), 64) << way[0] << " " << c.name;
      EXPECT_NE(kavsim.Output().find(c.said), std::string::npos) << kavsim.Output();
    }
  }
  EXPECT_EQ(dir_.NodesInUse(), std::vector<int>{1});  // nobody was logged on
  ChildProcess taken({KAVSIM_BINARY, "chat", tmp_.path(), "--name", "Zo\xc3\xab", "--check"},
                     tmp_.path() + "taken.log");
  EXPECT_EQ(taken.Wait(seconds(10)), 0) << taken.Output();
}

TEST_F(KavsimGame, TwoBotsPlayTwoGamesToTheSettlementAndTheDealerAgreesWithTheirBooks) {
  auto alice = Bot(2, "Alice", {"--games", "2", "--seed", "11"});
  auto bruno = Bot(3, "Bruno", {"--games", "2", "--seed", "12", "--bet", "25"});
  ExpectBooksMatch(*alice);
  ExpectBooksMatch(*bruno);

  for (ChildProcess* bot : {alice.get(), bruno.get()}) {
    const std::string log = bot->Output();
    EXPECT_NE(log.find("game 1 begins"), std::string::npos) << log;
    EXPECT_NE(log.find("my turn"), std::string::npos) << log;
    EXPECT_NE(log.find("game over"), std::string::npos) << log;
    EXPECT_NE(log.find("game 2 begins"), std::string::npos) << log;  // the next deal comes
  }
  EXPECT_NE(bruno->Output().find("game 1 begins, bet 25"), std::string::npos);
  EXPECT_EQ(dir_.InUse(2), 0);
  EXPECT_EQ(dir_.InUse(3), 0);

  const std::string console = dealer_->Output();
  EXPECT_NE(console.find("Alice joins the blackjack game."), std::string::npos) << console;
  EXPECT_NE(console.find("It is Alice's turn in blackjack."), std::string::npos) << console;
  EXPECT_NE(console.find("It is Bruno's turn in blackjack."), std::string::npos) << console;
  EXPECT_NE(console.find("It is the Dealer's turn in blackjack."), std::string::npos) << console;
}

// A stop that comes while the dealer plays waits for the end of his play: the players see their
// game to its end and settled, then the dealer logs off, within the longest play there is (three
// seconds and two for each card he draws, at most ten from six decks: 23 s), and no new game is
// dealt meanwhile.
TEST_F(KavsimGame, AStopDuringTheDealersPlayEndsTheGameThenLogsOffWithinTheLongestPlay) {
  constexpr seconds kLongestDealersPlay{23};
  constexpr seconds kSettlementAndLogOff{5};
  auto alice = Bot(2, "Alice", {"--games", "50", "--seed", "31"});
  ASSERT_TRUE(dealer_->WaitForOutput("\nDealer hits.\n", kGamesTimeout)) << dealer_->Output();
  dealer_->Signal(SIGTERM);
  const size_t stopped_at = dealer_->Output().size();

  ASSERT_EQ(dealer_->Wait(kLongestDealersPlay + kSettlementAndLogOff), 0) << dealer_->Output();
  const std::string after = dealer_->Output().substr(stopped_at);
  EXPECT_EQ(after.find("Starting a new blackjack game"), std::string::npos) << after;
  EXPECT_NE(after.find("The dealer logged off node 1 (SIGTERM)."), std::string::npos) << after;
  EXPECT_EQ(dir_.InUse(1), 0);

  ASSERT_TRUE(alice->WaitForOutput("the dealer has left the host", seconds(10))) << alice->Output();
  const std::string log = alice->Output();
  const size_t last_game = log.rfind(" begins, bet ");
  ASSERT_NE(last_game, std::string::npos) << log;
  const size_t over = log.find("game over", last_game);
  EXPECT_LT(over, log.find("the dealer has left the host", last_game)) << log;
}

// A player who goes in the middle of his turn, by logging off or by losing the line: the dealer
// deals him out and passes the turn on, and the node starts again at 1000.
class KavsimLeaving : public KavsimGame, public ::testing::WithParamInterface<const char*> {};

TEST_P(KavsimLeaving, APlayerWhoGoesInHisTurnIsDealtOutAndTheGameGoesOn) {
  auto alice = Bot(2, "Alice", {"--games", "1", "--seed", "21", "--misbehave", GetParam()});
  auto bruno = Bot(3, "Bruno", {"--games", "1", "--seed", "22"});
  ExpectBooksMatch(*alice);
  ExpectBooksMatch(*bruno);

  const std::string alice_log = alice->Output();
  EXPECT_NE(alice_log.find("in the middle of my turn"), std::string::npos) << alice_log;
  EXPECT_EQ(FinalBalance(alice_log), std::make_pair(1000L, 1000L)) << alice_log;
  const std::string console = dealer_->Output();
  EXPECT_NE(console.find("Alice is dealt out of the blackjack game."), std::string::npos)
      << console;
  EXPECT_NE(console.find("It is Bruno's turn in blackjack."), std::string::npos) << console;
  EXPECT_NE(bruno->Output().find("game over"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(LogOffOrLostLine, KavsimLeaving, ::testing::Values("leave", "drop"));

TEST_F(KavsimGame, MisbehavingBotsKeepTheirBooksStraight) {
  auto alice = Bot(2, "Alice",
                   {"--games", "1", "--seed", "31", "--misbehave", "typos,garbage,abuse,noslash"});
  auto bruno = Bot(3, "Bruno", {"--games", "1", "--seed", "32", "--misbehave", "abuse,typos"});
  ExpectBooksMatch(*alice);
  ExpectBooksMatch(*bruno);
}

TEST_F(KavsimGame, AChatUserTalksToTheDealerAndHisActionsDrawTheDealersAnswers) {
  auto cleo = Chat(4, "Cleo");
  ASSERT_TRUE(cleo->WaitForOutput("Blackjack Dealer is on node 1", seconds(5))) << cleo->Output();

  cleo->WriteLine("/bj cd");
  EXPECT_TRUE(cleo->WaitForOutput("You have 1000 Cyberdollars.", seconds(10))) << cleo->Output();
  cleo->WriteLine("bj hit 2");
  EXPECT_TRUE(cleo->WaitForOutput(
      "(private) The blackjack dealer: You missed a \"/\" in your blackjack command.", seconds(10)))
      << cleo->Output();

  // Each hostile action draws an answer now and then: with twenty of them, some answer shows.
  std::vector<const ActionVerb*> hostile = HostileVerbs();
  for (size_t i = 0; i < 20; ++i) {
    cleo->WriteLine(std::string("/").append(hostile[i % hostile.size()]->word) + " dealer");
  }
  EXPECT_TRUE(cleo->WaitForOutput("Cleo just slapped Blackjack Dealer across the back of the head!",
                                  seconds(5)));
  const std::vector<std::string> answers = {
      "is booting you",    "frowning darkly at you", "just smacked you", "just elbowed you",
      "deflector shields", "just poked you",         "just gave you"};
  EXPECT_TRUE(cleo->WaitForOutput(
      [&](const std::string& out) {
        for (const std::string& a : answers) {
          if (out.find(a) != std::string::npos) return true;
        }
        return false;
      },
      seconds(10)))
      << cleo->Output();

  // Somebody who does not play is never fined nor thrown out.
  cleo->WriteLine("/bj cd");
  EXPECT_TRUE(cleo->WaitForOutput(
      [](const std::string& out) { return Count(out, "You have 1000 Cyberdollars.") == 2; },
      seconds(10)))
      << cleo->Output();

  cleo->WriteLine("/quit");
  EXPECT_EQ(cleo->Wait(seconds(5)), 0);
  EXPECT_EQ(dir_.InUse(4), 0);
}

// The host's files hold code page 437; the users' terminals speak UTF-8. A name and a text in
// several scripts reach the dealer and the other users as the same characters, and the files hold
// the code page's bytes ("?" for a character it lacks).
TEST_F(KavsimGame, NamesAndTextsCrossTheHostInItsCodePage) {
  dir_.LogOnUser(6, "Eve");  // a user whose messages stay in her files, to be read here
  auto zoe = Chat(4, "Zoë Ünal");
  auto ann = Chat(5, "Ann");
  ASSERT_TRUE(zoe->WaitForOutput("Blackjack Dealer is on node 1", seconds(5))) << zoe->Output();
  ASSERT_TRUE(ann->WaitForOutput("Blackjack Dealer is on node 1", seconds(5))) << ann->Output();
  EXPECT_EQ(dir_.Handle(4), "Zo\x89 \x9anal");

  zoe->WriteLine("¡olé! Ωµ Ковач");
  EXPECT_TRUE(ann->WaitForOutput("Zoë Ünal: ¡olé! Ωµ ?????", seconds(5))) << ann->Output();
  zoe->WriteLine("/bj on");
  zoe->WriteLine("/bj scan");
  // The dealer pads names to 34 characters: a name of 8 bytes lines up as 8 characters.
  EXPECT_TRUE(
      zoe->WaitForOutput("Zoë Ünal" + std::string(26, ' ') + " No         1000", seconds(10)))
      << zoe->Output();
  // The dealer's console line, in its plain form for a file: the code page's bytes escaped, or
  // the name in UTF-8 where the locale that the dealer inherits is UTF-8 (both are pinned down in
  // console_output_test.cpp).
  EXPECT_TRUE(dealer_->WaitForOutput(" joins the blackjack game.", seconds(5)))
      << dealer_->Output();
  const std::string log = dealer_->Output();
  EXPECT_TRUE(log.find("\nZo\\x89 \\x9anal joins the blackjack game.") != std::string::npos ||
              log.find("\nZoë Ünal joins the blackjack game.") != std::string::npos)
      << log;

  bool heard = false;
  for (const Message& m : dir_.Pending(6)) {
    if (m.type != kPublicText) continue;
    heard = true;
    EXPECT_EQ(m.sender, "Zo\x89 \x9anal");
    EXPECT_EQ(m.text, "\xadol\x82! \xea\xe6 ?????");
  }
  EXPECT_TRUE(heard);

  zoe->WriteLine("/quit");
  ann->WriteLine("/quit");
  EXPECT_EQ(zoe->Wait(seconds(5)), 0);
  EXPECT_EQ(ann->Wait(seconds(5)), 0);
}

// A table of its own: a pause of 2 s, a starting balance of 250, bets from 5 to 50.
class KavsimSetGame : public KavsimGame {
 protected:
  std::vector<std::string> DealerOptions() override {
    return SettingsOptions(
        "[table]\nstarting_balance = 250\ndefault_bet = 5\nminimum_bet = 5\nmaximum_bet = 50\n"
        "[timing]\nnew_game_delay = 1\n");
  }
  std::unique_ptr<ChildProcess> SetBot(int node, const std::string& name,
                                       std::vector<std::string> extra) {
    return Bot(node, name, Joined({"--starting-balance", "250", "--default-bet", "5"}, extra));
  }
};

TEST_F(KavsimSetGame, EveryTextAndAmountFollowsTheSettingsFile) {
  auto cleo = Chat(4, "Cleo");
  ASSERT_TRUE(cleo->WaitForOutput("Blackjack Dealer is on node 1", seconds(5))) << cleo->Output();
  for (const char* command : {"/bj cd", "/bj bet", "/bj bet 4", "/bj bet 51", "/bj bet 50"})
    cleo->WriteLine(command);
  for (const char* answer : {"You have 250 Cyberdollars.", "Your current bet is 5 Cyberdollars.",
                             "Bets must be between 5 and 50 Cyberdollars.",
                             "Ok, your bet will now be 50 Cyberdollars."}) {
    EXPECT_TRUE(cleo->WaitForOutput(answer, seconds(10))) << answer << "\n" << cleo->Output();
  }
  EXPECT_EQ(Count(cleo->Output(), "Bets must be between 5 and 50 Cyberdollars."), 2u)
      << cleo->Output();

  auto alice = SetBot(2, "Alice", {"--games", "2", "--seed", "51"});
  auto bruno = SetBot(3, "Bruno", {"--games", "2", "--seed", "52", "--bet", "50"});
  ExpectBooksMatch(*alice);
  ExpectBooksMatch(*bruno);
  // Each learned 250 from the dealer's first "CD" and kept his books from there.
  for (ChildProcess* bot : {alice.get(), bruno.get()}) {
    const std::string log = bot->Output();
    EXPECT_NE(log.find("balance 250\n"), std::string::npos) << log;
    EXPECT_NE(log.find("game 2 begins"), std::string::npos) << log;
  }
  EXPECT_NE(bruno->Output().find("game 1 begins, bet 50"), std::string::npos) << bruno->Output();
  const std::string console = dealer_->Output();
  EXPECT_NE(console.find("Settings: " + dealer_options_[1] + "\n"), std::string::npos) << console;
  cleo->WriteLine("/quit");
  EXPECT_EQ(cleo->Wait(seconds(5)), 0);
}

// What a chat user is told when the dealer leaves holds for the dealer that comes next, with a
// bank and without: a new dealer without a bank starts every balance afresh (at its own starting
// balance, 500 here), one with the same bank gives the player back the balance of his account.
class KavsimDealerComesBack : public ::testing::TestWithParam<bool> {};

TEST_P(KavsimDealerComesBack, WhatTheChatSaysOfTheNextDealerHolds) {
  const bool bank = GetParam();
  TempDir tmp;
  HostDir dir(tmp.path());
  dir.Init(8);
  const std::string bank_line = bank ? "[bank]\npath = \"" + tmp.path() + "bank.db\"\n" : "";
  auto start_dealer = [&](int starting_balance, const std::string& log) {
    return std::make_unique<ChildProcess>(
        Joined(Joined({VELDRA_BINARY},
                      SettingsOptions(std::string(kQuickSettings) + "[table]\nstarting_balance = " +
                                      std::to_string(starting_balance) + "\n" + bank_line)),
               {tmp.path(), "1"}),
        tmp.path() + log);
  };

  auto first = start_dealer(1000, "first.log");
  ASSERT_TRUE(first->WaitForOutput("Logging onto KAV as node 1", seconds(10))) << first->Output();
  ChildProcess cleo({KAVSIM_BINARY, "chat", tmp.path(), "--node", "4", "--name", "Cleo", "--plain"},
                    tmp.path() + "cleo.log");
  ASSERT_TRUE(cleo.WaitForOutput("Blackjack Dealer is on node 1", seconds(5))) << cleo.Output();
  cleo.WriteLine("/bj cd");
  ASSERT_TRUE(cleo.WaitForOutput("You have 1000 Cyberdollars.", seconds(10))) << cleo.Output();

  first->Signal(SIGTERM);
  ASSERT_EQ(first->Wait(seconds(10)), 0) << first->Output();
  EXPECT_TRUE(cleo.WaitForOutput(
      "The blackjack dealer has left the host: nobody is dealing at this table now. A new dealer "
      "starts every balance afresh unless it keeps a bank, which gives each player his balance "
      "back.",
      seconds(10)))
      << cleo.Output();

  auto second = start_dealer(500, "second.log");
  ASSERT_TRUE(cleo.WaitForOutput(
      [](const std::string& out) {
        return out.find("Blackjack Dealer is on node 1", out.find("has left the host")) !=
               std::string::npos;
      },
      seconds(10)))
      << cleo.Output();
  cleo.WriteLine("/bj cd");
  const std::string kept = bank ? "You have 1000 Cyberdollars." : "You have 500 Cyberdollars.";
  EXPECT_TRUE(cleo.WaitForOutput(kept, seconds(10))) << cleo.Output();

  cleo.WriteLine("/quit");
  EXPECT_EQ(cleo.Wait(seconds(5)), 0);
  second->Signal(SIGTERM);
  EXPECT_EQ(second->Wait(seconds(10)), 0) << second->Output();
}

INSTANTIATE_TEST_SUITE_P(WithABankAndWithout, KavsimDealerComesBack, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "WithABank" : "WithoutABank";
                         });

}  // namespace
}  // namespace kav
