// The real dealer beside a real DOS program: the DOS-side peer (tools/dospeer, DOSPEER.COM) runs
// under DOSBox on the same work directory and works the host's files through DOS file services,
// as the conference host does. What the peer got is in its log (DOSPEER.LOG in the work
// directory), one line per message; these tests read it from here. Every wait has a deadline.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "host_files.h"
#include "host_text.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kDealer = 1;

template <typename Condition>
bool WaitFor(Condition condition, milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// One "MSG node type from to sender<TAB>text" line of the peer's log, its escapes undone.
struct PeerMessage {
  int node = 0;
  int type = 0;
  int from = 0;
  int to = 0;
  std::string sender;
  std::string text;
  std::string plain;  // the text as the user sees it, without line breaks and blanks around it
};

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'r')
      out += '\r';
    else if (c == 'n')
      out += '\n';
    else if (c == 'a')
      out += '\a';
    else if (c == 'b')
      out += '\b';
    else if (c == 't')
      out += '\t';
    else if (c == 'x' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Trimmed(std::string s) {
  const char* blank = " \r\n\a";
  s.erase(0,
          s.find_first_not_of(blank) == std::string::npos ? s.size() : s.find_first_not_of(blank));
  s.erase(s.find_last_not_of(blank) + 1);
  return s;
}

std::vector<PeerMessage> ParseMessages(const std::string& log) {
  std::vector<PeerMessage> out;
  std::istringstream lines(log);
  std::string line;
  static const std::regex head("^MSG (-?[0-9]+) (-?[0-9]+) (-?[0-9]+) (-?[0-9]+) ([^\t]*)\t(.*)$");
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (!std::regex_match(line, m, head)) continue;
    PeerMessage message;
    message.node = std::stoi(m[1]);
    message.type = std::stoi(m[2]);
    message.from = std::stoi(m[3]);
    message.to = std::stoi(m[4]);
    message.sender = Unescape(m[5]);
    message.text = Unescape(m[6]);
    message.plain = Trimmed(kav::PlainText(message.text));
    out.push_back(message);
  }
  return out;
}

// A work directory with the dealer and DOSBox beside it; the DOS peer's program is copied into
// the directory, which DOSBox mounts as drive C.
class DosBox : public ::testing::Test {
 protected:
  DosBox() : dir_(tmp_.path()) { dir_.Init(8); }

  void SetUp() override {
    const std::string peer = DOSPEER_COM;
    const std::string dosbox = DOSBOX_BINARY;
    if (peer.empty() || dosbox.empty() || !std::filesystem::exists(peer) ||
        !std::filesystem::exists(dosbox)) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && *ci != 0) {
        FAIL() << "CI must run the DOSBox tests: bash scripts/dosbox_setup.sh installs bcc, "
                  "elks-libc and dosbox";
      }
      GTEST_SKIP() << "DOSBox tests skipped: install bcc, elks-libc and dosbox "
                      "(sudo apt-get install bcc elks-libc dosbox, or bash scripts/dosbox_setup.sh "
                      "as root) and build again";
    }
    std::filesystem::copy_file(DOSPEER_COM, tmp_.path() + "DOSPEER.COM");
  }

  void TearDown() override {
    if (dealer_ && dealer_->Running()) {
      dealer_->Signal(SIGTERM);
      dealer_->Wait(seconds(10));
    }
  }

  // Starts DOSBox, headless, running the peer with `script` (its lines written to SCRIPT.TXT).
  void StartDos(const std::string& script) {
    WriteText("SCRIPT.TXT", script);
    std::filesystem::remove(tmp_.path() + "DOSPEER.LOG");
    std::filesystem::remove(tmp_.path() + "EXIT.TXT");
    WriteText("DOSBOX.CNF",
              "[sdl]\noutput=surface\n"
              "[dosbox]\nmemsize=4\n"
              "[cpu]\ncore=auto\ncycles=max\n"
              "[mixer]\nnosound=true\n"
              "[speaker]\npcspeaker=false\ntandy=off\n"
              "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[midi]\nmpu401=none\n"
              "[joystick]\njoysticktype=none\n"
              "[autoexec]\n"
              "mount c \"" +
                  tmp_.path() +
                  "\"\n"
                  "c:\n"
                  "DOSPEER.COM SCRIPT.TXT C:\\\n"
                  "IF ERRORLEVEL 1 ECHO 1 > EXIT.TXT\n"
                  "IF NOT ERRORLEVEL 1 ECHO 0 > EXIT.TXT\n"
                  "exit\n");
    dos_ = std::make_unique<kav::ChildProcess>(
        std::vector<std::string>{"/usr/bin/env", "HOME=" + tmp_.path(), "SDL_VIDEODRIVER=dummy",
                                 "SDL_AUDIODRIVER=dummy", DOSBOX_BINARY, "-conf",
                                 tmp_.path() + "DOSBOX.CNF", "-exit"},
        tmp_.path() + "dosbox.out");
  }

  void StartDealer() {
    dealer_ = std::make_unique<kav::ChildProcess>(
        std::vector<std::string>{VELDRA_BINARY, tmp_.path(), std::to_string(kDealer)},
        tmp_.path() + "dealer.log");
  }

  std::string PeerLog() const {
    std::ifstream in(tmp_.path() + "DOSPEER.LOG", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  bool WaitForPeer(const std::string& part, seconds limit) {
    return WaitFor([&] { return PeerLog().find(part) != std::string::npos || !dos_->Running(); },
                   limit) &&
           PeerLog().find(part) != std::string::npos;
  }

  // Waits for DOSBox to end; the peer's exit code as the batch file saw it ("0" or "1", the
  // latter for any failure) and the code of the peer's last log line must agree.
  void ExpectPeerSucceeds(seconds limit) {
    ASSERT_TRUE(dos_->Wait(limit).has_value()) << PeerLog();
    std::ifstream in(tmp_.path() + "EXIT.TXT");
    std::string exit_code;
    in >> exit_code;
    EXPECT_EQ(exit_code, "0") << PeerLog();
    EXPECT_NE(PeerLog().find("END 0"), std::string::npos) << PeerLog();
  }

  void WriteText(const std::string& name, const std::string& text) const {
    std::ofstream out(tmp_.path() + name, std::ios::binary | std::ios::trunc);
    out << text;
  }

  // The dealer's answers "Ok, your bet will now be N Cyberdollars." to `node`, as the amounts.
  static std::vector<int> BetAnswers(const std::vector<PeerMessage>& messages, int node) {
    static const std::regex answer("^Ok, your bet will now be ([0-9]+) Cyberdollars\\.$");
    std::vector<int> amounts;
    for (const PeerMessage& m : messages) {
      std::smatch match;
      if (m.node == node && std::regex_match(m.plain, match, answer)) {
        amounts.push_back(std::stoi(match[1]));
      }
    }
    return amounts;
  }

  kav::TempDir tmp_;
  kav::HostDir dir_;
  std::unique_ptr<kav::ChildProcess> dos_;
  std::unique_ptr<kav::ChildProcess> dealer_;
};

// Two DOS users on nodes 2 and 3 in one DOSBox and a Linux bot on node 4 at one table: the
// dealer's arrival, "/BJ CD", a burst of 50 commands, "/BJ ON", a whole game with HIT and STAY
// to the settlement, the balances against the dealer's SCAN, and the dealer's departure.
TEST_F(DosBox, TwoDosUsersAndALinuxBotPlayAWholeGameAndTheBooksAgree) {
  StartDos(R"(; Ann and Bob, one DOS host's two nodes
LOGON 2 Ann F
LOGON 3 Bob
MARK logged on
EXPECT 2 20 @2
EXPECT 2 5 Game Module Active
EXPECT 3 5 @2
SEND 2 CD
EXPECT 2 10 =You have 1000 Cyberdollars.
BURST 3 50 10 59 BET #
COUNT 3 20 50 Ok, your bet will now be
SEND 2 ON
EXPECT 2 10 Ok, you will now be playing
SEND 3 ON
EXPECT 3 10 Ok, you will now be playing
MARK seated
EXPECT 2 60 A new blackjack game has begun!
EXPECT 2 60 It is your turn in blackjack!
SEND 2 HIT
EXPECT 2 10 Your cards:
SEND 2 STAY
EXPECT 3 60 It is your turn in blackjack!
SEND 3 HIT
EXPECT 3 10 Your cards:
SEND 3 STAY
EXPECT 2 60 The blackjack game is over!
EXPECT 3 10 The blackjack game is over!
WAITFILE BOTDONE 60
SEND 2 CD
EXPECT 2 10 You have
SEND 3 CD
EXPECT 3 10 You have
SEND 2 SCAN
EXPECT 2 10 Playing
EXPECT 2 10 =
MARK played
EXPECT 2 30 Game Module Deactivated
EXPECT 3 10 Game Module Deactivated
)");
  // The users are on before the dealer comes, so his arrival reaches them.
  ASSERT_TRUE(WaitForPeer("MARK logged on", seconds(20))) << PeerLog();
  StartDealer();
  ASSERT_TRUE(WaitForPeer("MARK seated", seconds(30))) << PeerLog() << dealer_->Output();

  // The bot joins while the DOS users wait for the deal, and is gone (logged off) before they
  // speak again, so no two hosts write into the dealer's files at the same moment.
  kav::ChildProcess bot({KAVSIM_BINARY, "bot", tmp_.path(), "--node", "4", "--name", "Cleo",
                         "--games", "1", "--seed", "5", "--think", "100-300", "--bet", "20"},
                        tmp_.path() + "bot.log");
  ASSERT_EQ(bot.Wait(seconds(90)), 0) << bot.Output() << PeerLog();
  WriteText("BOTDONE", "");
  ASSERT_TRUE(WaitForPeer("MARK played", seconds(30))) << PeerLog();
  dealer_->Signal(SIGTERM);
  EXPECT_EQ(dealer_->Wait(seconds(10)), 0) << dealer_->Output();
  ExpectPeerSucceeds(seconds(30));

  const std::string log = PeerLog();
  const std::vector<PeerMessage> messages = ParseMessages(log);
  auto from_dealer = [&](int node, int type) -> std::optional<PeerMessage> {
    for (const PeerMessage& m : messages) {
      if (m.node == node && m.type == type && m.from == kDealer) return m;
    }
    return std::nullopt;
  };
  for (int node : {2, 3}) {
    // Arrival and departure as the dealer's records: his two names, no text.
    std::optional<PeerMessage> on = from_dealer(node, kav::kLogOn);
    ASSERT_TRUE(on.has_value()) << log;
    EXPECT_EQ(on->to, -1);
    EXPECT_EQ(on->sender, "BJ\blackjack Dealer");
    EXPECT_EQ(on->text, "");
    std::optional<PeerMessage> off = from_dealer(node, kav::kLogOff);
    ASSERT_TRUE(off.has_value()) << log;
    EXPECT_EQ(off->sender, "^A^mThe ^A^pBlackjack Dealer");
    EXPECT_EQ(off->text, "");
  }

  // The burst: every one of the 50 answered once. Not always in the order sent: the host's slot
  // rule puts a command into the first free slot before the last, and one that the dealer has
  // just freed can lie before the slot of the command sent just before it.
  std::vector<int> burst(50);
  std::iota(burst.begin(), burst.end(), 10);
  std::vector<int> amounts = BetAnswers(messages, 3);
  std::sort(amounts.begin(), amounts.end());
  EXPECT_EQ(amounts, burst) << log;

  // Each DOS user's game: what the settlement told him, what CD says and what SCAN shows.
  static const std::regex win("^You win ([0-9]+) Cyberdollars!$");
  static const std::regex lose("^You lose ([0-9]+) Cyberdollars!$");
  static const std::regex balance("^You have (-?[0-9]+) Cyberdollars\\.$");
  std::map<int, long> settled = {{2, 1000}, {3, 1000}};
  std::map<int, std::vector<long>> told;
  std::map<std::string, long> scanned;
  static const std::regex scan_row("^(Ann|Bob|Cleo) +(Yes|No) +(-?[0-9]+)$");
  for (const PeerMessage& m : messages) {
    std::smatch match;
    if (std::regex_match(m.plain, match, win)) settled[m.node] += std::stol(match[1]);
    if (std::regex_match(m.plain, match, lose)) settled[m.node] -= std::stol(match[1]);
    if (std::regex_match(m.plain, match, balance)) told[m.node].push_back(std::stol(match[1]));
    if (m.node == 2 && std::regex_match(m.plain, match, scan_row)) {
      scanned[match[1]] = std::stol(match[3]);
    }
  }
  EXPECT_EQ(told[2], (std::vector<long>{1000, settled[2]})) << log;
  EXPECT_EQ(told[3], (std::vector<long>{settled[3]})) << log;
  EXPECT_EQ(scanned, (std::map<std::string, long>{{"Ann", settled[2]}, {"Bob", settled[3]}}))
      << log;

  // The bot played the same game and its books agree with the dealer's.
  const std::string bot_log = bot.Output();
  EXPECT_NE(bot_log.find("my turn"), std::string::npos) << bot_log;
  static const std::regex final_line("final balance: computed (-?[0-9]+), dealer says (-?[0-9]+)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(bot_log, m, final_line)) << bot_log;
  EXPECT_EQ(m[1], m[2]) << bot_log;

  const std::string console = dealer_->Output();
  EXPECT_NE(console.find("It is Ann's turn in blackjack."), std::string::npos) << console;
  EXPECT_NE(console.find("It is Bob's turn in blackjack."), std::string::npos) << console;
  EXPECT_NE(console.find("It is Cleo's turn in blackjack."), std::string::npos) << console;
  EXPECT_EQ(console.find("dropped"), std::string::npos) << console;
  EXPECT_EQ(log.find("DROPPED"), std::string::npos) << log;
}

// The DOS side's slot search, byte by byte through DOS file services: the first free slot before
// the last, else a new one behind the last; the record under the slot's number, the change flag
// raised. One DOSBox run delivers into six nodes whose flag files hold the slot bytes of a case.
TEST_F(DosBox, TheDosSideDeliversByTheSlotRule) {
  struct Case {
    int node;
    std::vector<uint8_t> slots;
    std::vector<uint8_t> after;
  };
  const std::vector<Case> cases = {
      {3, {}, {1}},
      {4, {1}, {1, 1}},
      {5, {0}, {0, 1}},  // the last slot is never taken
      {6, {1, 0, 1}, {1, 1, 1}},
      {7, {0, 0}, {1, 0}},
      {8, {1, 1, 0}, {1, 1, 0, 1}},  // slot 2 stays free, the file grows to four slots
  };
  std::string script = "LOGON 2 Hal\n";
  for (const Case& c : cases) {
    dir_.WriteFile(kav::FlagFile(c.node), c.slots);
    dir_.WriteFile(kav::MessageFile(c.node), std::vector<uint8_t>(c.slots.size() * 309, 0));
    script += "DELIVER " + std::to_string(c.node) + " 2 note for " + std::to_string(c.node) + "\n";
  }
  StartDos(script);
  ExpectPeerSucceeds(seconds(30));

  for (const Case& c : cases) {
    SCOPED_TRACE("node " + std::to_string(c.node));
    EXPECT_EQ(dir_.ReadFile(kav::FlagFile(c.node)), c.after);
    EXPECT_EQ(dir_.ChangeFlag(c.node), 1);
    std::vector<kav::Message> waiting = dir_.Pending(c.node);
    size_t marked = 0;
    for (uint8_t slot : c.slots) marked += slot == 1 ? 1 : 0;
    ASSERT_EQ(waiting.size(), marked + 1);
    // The old marked slots hold blank records here, so the one message is the new one.
    const std::vector<uint8_t> records = dir_.ReadFile(kav::MessageFile(c.node));
    EXPECT_EQ(records.size() % 309, 0u);
    size_t found = 0;
    for (const kav::Message& m : waiting) {
      if (m.text.empty()) continue;
      ++found;
      EXPECT_EQ(m.type, kav::kPrivate);
      EXPECT_EQ(m.from_node, 2);
      EXPECT_EQ(m.to_node, -1);
      EXPECT_EQ(m.sender, "Hal");
      EXPECT_EQ(m.text, "note for " + std::to_string(c.node));
      EXPECT_EQ(m.raw, m.Encode());  // nothing but those fields
    }
    EXPECT_EQ(found, 1u);
  }
}

// A user logged on at a node behind the end of the host's node index files would only make
// them longer: the peer refuses the node, says which the host has, and changes nothing.
TEST_F(DosBox, TheDosSideRefusesANodeTheHostDoesNotHave) {
  const auto before = std::make_pair(dir_.ReadFile("NODEIDX.TCH"), dir_.ReadFile("NODEIDX2.TCH"));
  StartDos("LOGON 250 Sysop\nSEND 250 CD\n");
  ASSERT_TRUE(dos_->Wait(seconds(30)).has_value()) << PeerLog();
  EXPECT_NE(PeerLog().find("FAIL line 1: node 250 is not one of the host's: NODEIDX.TCH holds "
                           "the nodes 1 to 8"),
            std::string::npos)
      << PeerLog();
  EXPECT_NE(PeerLog().find("END 2"), std::string::npos) << PeerLog();
  EXPECT_EQ(PeerLog().find("SEND 250"), std::string::npos) << "the script ends there";
  EXPECT_EQ(std::make_pair(dir_.ReadFile("NODEIDX.TCH"), dir_.ReadFile("NODEIDX2.TCH")), before);
  EXPECT_FALSE(std::filesystem::exists(dir_.PathOf(kav::FlagFile(250))));
}

// A DOS host that marks each slot, and closes the flag file, before it writes the record: the
// dealer meets marked slots whose record is not there yet, waits for each and loses none.
TEST_F(DosBox, ABurstFromAHostThatMarksTheSlotBeforeTheRecordIsAnsweredWhole) {
  StartDos(R"(LOGON 2 Gus
MARK logged on
EXPECT 2 20 Game Module Active
ORDER MARK
BURST 2 50 10 59 BET #
COUNT 2 20 50 Ok, your bet will now be
)");
  ASSERT_TRUE(WaitForPeer("MARK logged on", seconds(20))) << PeerLog();
  StartDealer();
  ExpectPeerSucceeds(seconds(40));
  std::vector<int> burst(50);
  std::iota(burst.begin(), burst.end(), 10);
  std::vector<int> amounts = BetAnswers(ParseMessages(PeerLog()), 2);
  std::sort(amounts.begin(), amounts.end());
  EXPECT_EQ(amounts, burst) << PeerLog();
  EXPECT_EQ(dealer_->Output().find("dropped"), std::string::npos) << dealer_->Output();
}

// DOSBox killed in the middle of a burst: every command whose slot the peer had marked is
// answered, nothing else, and the dealer goes on answering the next DOS session.
TEST_F(DosBox, DosBoxKilledInTheMiddleOfABurstLeavesNoHalfMessageBehind) {
  StartDos(R"(LOGON 2 Dora
MARK logged on
EXPECT 2 20 Game Module Active
MARK burst
BURST 2 500 10 100 BET #
MARK sent
WAIT 30
)");
  ASSERT_TRUE(WaitForPeer("MARK logged on", seconds(20))) << PeerLog();
  StartDealer();
  ASSERT_TRUE(WaitForPeer("MARK burst", seconds(20))) << PeerLog() << dealer_->Output();
  // The peer takes no messages during its burst, so the answers pile up in its files.
  ASSERT_TRUE(WaitFor([&] { return dir_.Pending(2).size() >= 20; }, milliseconds(20000)))
      << PeerLog();
  ::kill(dos_->pid(), SIGKILL);
  ASSERT_TRUE(dos_->Wait(seconds(5)).has_value());
  ASSERT_EQ(PeerLog().find("MARK sent"), std::string::npos)
      << "the burst was over before DOSBox was killed";

  // A new DOS session, the sysop's check on node 3, is answered as before; its delivery also
  // raises the dealer's change flag, in case DOSBox died between marking a slot and raising it.
  std::ifstream check(DOSPEER_CHECK_SCRIPT, std::ios::binary);
  std::stringstream check_script;
  check_script << check.rdbuf();
  ASSERT_NE(check_script.str().find("LOGON 3 "), std::string::npos) << DOSPEER_CHECK_SCRIPT;
  StartDos(check_script.str());
  ExpectPeerSucceeds(seconds(30));
  EXPECT_NE(PeerLog().find("You have ^A^p1000^A^n Cyberdollars."), std::string::npos) << PeerLog();

  // The dealer has taken every marked slot of his files; his answers to Dora stay in her files,
  // which nobody reads now.
  auto dealer_done = [&] {
    for (uint8_t slot : dir_.ReadFile(kav::FlagFile(kDealer))) {
      if (slot != 0) return false;
    }
    return dir_.ChangeFlag(kDealer) == 0;
  };
  ASSERT_TRUE(WaitFor(dealer_done, milliseconds(10000)));
  size_t settled = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        const size_t now = dir_.Pending(2).size();
        if (now == settled) return true;
        settled = now;
        std::this_thread::sleep_for(milliseconds(200));
        return false;
      },
      milliseconds(10000)));
  std::vector<PeerMessage> answers;
  for (const kav::Message& m : dir_.Pending(2)) {
    PeerMessage p;
    p.node = 2;
    p.plain = Trimmed(kav::PlainText(m.text));
    answers.push_back(p);
  }
  // The peer marks its commands' slots one after the other, so the answered ones are the first
  // K it sent (the amounts 10, 11, ... 100, 10, ...): none lost, none twice.
  std::vector<int> amounts = BetAnswers(answers, 2);
  ASSERT_GE(amounts.size(), 20u);
  EXPECT_LT(amounts.size(), 500u);
  std::vector<int> sent;
  for (size_t i = 0; i < amounts.size(); ++i) sent.push_back(10 + static_cast<int>(i % 91));
  std::sort(amounts.begin(), amounts.end());
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(amounts, sent);
  EXPECT_EQ(answers.size(), amounts.size());  // nothing but the answers

  // Nothing worse than a dropped message on the dealer's console, and he is still there.
  ASSERT_TRUE(dealer_->Running()) << dealer_->Output();
  std::istringstream console(dealer_->Output());
  std::string line;
  bool logged_on = false;
  while (std::getline(console, line)) {
    if (line.starts_with("Logging onto KAV")) logged_on = true;
    if (!logged_on || line.empty() || line.starts_with("Logging onto KAV") ||
        line.starts_with("Waiting for people")) {
      continue;
    }
    EXPECT_NE(line.find("dropped"), std::string::npos) << "unexpected console line: " << line;
  }
}

}  // namespace
