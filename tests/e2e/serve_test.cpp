// kavsim serve against clients of the test's own (raw sockets): the character sets both ways,
// the window's width, bad input, a client that never reads, many connections at once, the
// limits, and the end on SIGTERM. Every test has a work directory, a dealer and a server of its
// own; every wait has a deadline, and none of them is what a test checks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.h"
#include "host_files.h"
#include "host_user.h"
#include "support/telnet_client.h"

namespace kav {
namespace {

using std::chrono::seconds;
using test::TelnetClient;

// What a terminal shows: the escape sequences of colours and of erasing taken out.
std::string Shown(const std::string& text) {
  // The pattern takes ESC, "[", digits and semicolons, and one closing letter, so "\x1b[K" and
  // "\x1b[1;32m" both vanish. It is static so that it is compiled once, not at each call.
  static const std::regex sequence("\x1b\\[[0-9;]*[A-Za-z]");
  return std::regex_replace(text, sequence, "");
}

// The fixture of every test here: a dealer on node 1 and a server share one work directory, and
// the clients reach the server through port_. Nothing runs until a test calls Start, since each
// test picks its own options and number of nodes.
class Serve : public ::testing::Test {
 protected:
  Serve() : dir_(tmp_.path()) {}

  // `options` are added to the server's command line. `nodes` has to cover the dealer's node and
  // one for each user the test logs on. It returns void because the ASSERT macros can only be used
  // in such a function.
  void Start(std::vector<std::string> options, int nodes = 12) {
    dir_.Init(nodes);
    dealer_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{VELDRA_BINARY, tmp_.path(), "1"}, tmp_.path() + "dealer.log");
    // Port 0 lets the system choose a free port, so tests running side by side do not collide. The
    // chosen number is read back from the log below.
    std::vector<std::string> argv = {KAVSIM_BINARY, "serve", tmp_.path(), "--listen",
                                     "127.0.0.1:0"};
    argv.insert(argv.end(), options.begin(), options.end());
    server_ = std::make_unique<ChildProcess>(argv, tmp_.path() + "serve.log");
    ASSERT_TRUE(server_->WaitForOutput("users\n", seconds(10))) << server_->Output();
    std::smatch m;
    // The matches in `m` point into the searched string, so the output needs a name that outlives
    // the search; a temporary would not do.
    const std::string log = server_->Output();
    ASSERT_TRUE(std::regex_search(log, m, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)")));
    port_ = std::stoi(m[1]);
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    // The dealer starts on its own and may be slower than the server. Tests that send "/bj cd"
    // need it logged on at node 1, so this polls every 50 ms for up to 10 s.
    while (dir_.FindDealer() != 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(dir_.FindDealer(), 1) << dealer_->Output();
  }

  void TearDown() override {
    // The server goes first, while its dealer is still there, and must end with code 0. A test
    // that has already stopped the server itself skips this part.
    if (server_ && server_->Running()) {
      server_->Signal(SIGTERM);
      EXPECT_EQ(server_->Wait(seconds(10)), 0) << server_->Output();
    }
    if (dealer_) dealer_->Signal(SIGTERM);
  }

  // The connection is checked with EXPECT because ASSERT cannot be used in a function that returns
  // a value; the client is handed back even after a failure.
  std::unique_ptr<TelnetClient> Client(TelnetClient::Options options = {"XTERM", 80, 0}) {
    auto client = std::make_unique<TelnetClient>(port_, options);
    EXPECT_TRUE(client->connected());
    return client;
  }

  std::unique_ptr<TelnetClient> Join(const std::string& name,
                                     TelnetClient::Options options = {"XTERM", 80, 0}) {
    auto client = Client(options);
    EXPECT_TRUE(client->LogIn(name)) << name << ": " << client->text();
    return client;
  }

  // Names are compared byte for byte as the host holds them, so a caller gives them in code page
  // 437 ("Zo\x89", not UTF-8). The result is 0 when nobody has that name.
  int NodeOf(const std::string& host_name) {
    for (int node : dir_.NodesInUse()) {
      if (dir_.Handle(node) == host_name) return node;
    }
    return 0;
  }

  // Members are built in this order and destroyed in reverse: dir_ needs the path of tmp_, and
  // both processes must be gone before the directory they work in.
  TempDir tmp_;
  HostDir dir_;
  std::unique_ptr<ChildProcess> dealer_;
  std::unique_ptr<ChildProcess> server_;
  int port_ = 0;
};

TEST_F(Serve, NamesAndLinesGoIntoTheHostsCodePageAndComeOutInEachUsersCharacterSet) {
  Start({});
  auto zoe = Join("Zo\xc3\xab");                   // UTF-8, from the terminal type
  auto bjorn = Join("Bj\x94rn", {"ANSI", 80, 0});  // a BBS terminal: code page 437
  auto asked = Client({"", 0, 0});                 // no type: asked, and answers 437
  ASSERT_TRUE(asked->LogIn("Ren\x82", "437")) << asked->text();

  // The two UTF-8 bytes C3 AB of "ë" have become the single byte 89 of code page 437.
  EXPECT_EQ(dir_.Handle(NodeOf("Zo\x89")), "Zo\x89");
  EXPECT_NE(NodeOf("Bj\x94rn"), 0);
  EXPECT_NE(NodeOf("Ren\x82"), 0);

  zoe->Forget();
  bjorn->Forget();
  asked->Forget();
  // "à" goes from C3 A0 to 85 and "ô" from C3 B4 to 93. Both readers use code page 437, so they
  // get the host's bytes as they are.
  zoe->Line("\xc3\xa0 bient\xc3\xb4t");  // "à bientôt"
  EXPECT_TRUE(bjorn->WaitFor("Zo\x89: \x85 bient\x93t")) << bjorn->Since();
  EXPECT_TRUE(asked->WaitFor("Zo\x89: \x85 bient\x93t")) << asked->Since();
  // The other direction: 86 becomes C3 A5 and 9B becomes C2 A2 for the UTF-8 terminal.
  bjorn->Line("sk\x86l \x9b");  // "skål ¢"
  EXPECT_TRUE(zoe->WaitFor("Bj\xc3\xb6rn: sk\xc3\xa5l \xc2\xa2")) << zoe->Since();

  zoe->Forget();
  zoe->Line("/who");
  EXPECT_TRUE(zoe->WaitFor("Ren\xc3\xa9")) << zoe->Since();
  EXPECT_NE(zoe->Since().find("Bj\xc3\xb6rn"), std::string::npos);

  // A name the code page cannot hold is refused, and so is one in use.
  auto other = Client();
  ASSERT_TRUE(other->WaitFor("Your name: "));
  other->Line(
      "\xe2\x82\xac"
      "uro");  // "€uro"
  EXPECT_TRUE(other->WaitFor("no room for a character")) << other->text();
  // Only the case of the first letter differs from the "Zoë" who is logged on, so this shows that
  // names in use are compared without regard to it.
  other->Line("zo\xc3\xab");
  EXPECT_TRUE(other->WaitFor("called zo")) << other->text();
  other->Line("BJ Junior");
  EXPECT_TRUE(other->WaitFor("mark the dealer's node")) << other->text();
}

TEST_F(Serve, NobodyPassesForTheDealerByHisNameOrHisColours) {
  Start({});
  auto watcher = Join("Watcher");
  auto other = Client();
  ASSERT_TRUE(other->WaitFor("Your name: "));
  for (const char* name :
       {"Blackjack\xc2\xa0"
        "Dealer",  // the no-break space, 255 in the host's code page
        "blackjack \t dealer", "The  BLACKJACK Dealer", "^A^pBlackjack Dealer"}) {
    other->Forget();
    other->Line(name);
    EXPECT_TRUE(other->WaitFor("reads as the dealer's")) << name << ": " << other->Since();
  }
  EXPECT_EQ(dir_.NodesInUse().size(), 2u);  // the dealer and the watcher

  // A user called "The" acts out the dealer's fine, in the dealer's colours: the others see his
  // words without them.
  other->Forget();
  other->Line("The");
  ASSERT_TRUE(other->WaitFor(" on node ")) << other->Since();
  watcher->Forget();
  other->Line("/me ^A^nblackjack dealer just ^I^pfined^A you ^l300^n CyberDollars!");
  ASSERT_TRUE(watcher->WaitFor("CyberDollars!")) << watcher->Since();
  const std::string seen = watcher->Since();
  EXPECT_NE(seen.find("The blackjack dealer just fined you 300 CyberDollars!"), std::string::npos)
      << seen;
  EXPECT_EQ(seen.find("\x1b[0;"), std::string::npos) << seen;  // no colour at all
  EXPECT_EQ(seen.find('^'), std::string::npos) << seen;
}

TEST_F(Serve, TextsAreWrappedAtTheWindowsWidthAndTheLineIsRedrawnWhenItChanges) {
  Start({});
  auto ann = Join("Ann", {"XTERM", 30, 0});
  auto bob = Join("Bob");
  ann->Send("half typed");
  ASSERT_TRUE(ann->WaitFor("half typed"));
  ann->Forget();
  const std::string words = "one two three four five six seven eight nine ten eleven twelve";
  bob->Line(words);
  ASSERT_TRUE(ann->WaitFor("twelve")) << ann->Since();
  ASSERT_TRUE(ann->WaitFor("Ann> half typed")) << ann->Since();
  const std::string at30 = Shown(ann->Since());
  // "Bob: one two three four five" takes 28 columns, and " six" would make 32, more than the 30
  // there are. The second row has 24, and " eleven" would make 31.
  EXPECT_NE(at30.find("Bob: one two three four five\r\nsix seven eight nine ten\r\neleven twelve"),
            std::string::npos)
      << at30;

  ann->Forget();
  ann->Resize(50);
  // The row is written again from its start, and "\x1b[K" erases whatever remains to the right of
  // it.
  ASSERT_TRUE(ann->WaitFor("\rAnn> half typed\x1b[K")) << ann->Since();
  ann->Forget();
  bob->Line(words);
  ASSERT_TRUE(ann->WaitFor("Ann> half typed")) << ann->Since();
  // At 50 columns the first row runs to "nine", 49 columns, since " ten" would make 53.
  EXPECT_NE(Shown(ann->Since())
                .find("Bob: one two three four five six seven eight nine\r\n"
                      "ten eleven twelve"),
            std::string::npos)
      << ann->Since();
  // Only the end of the line is sent. Bob gets "half typed" because the redraws left Ann's
  // unfinished input as it was.
  ann->Line("");
  EXPECT_TRUE(bob->WaitFor("Ann: half typed"));
}

TEST_F(Serve, FloodsAndGarbageStopNobodyAndNoControlByteReachesAnotherTerminal) {
  Start({});
  auto ann = Join("Ann");
  auto mallory = Join("Mallory");
  ann->Forget();
  // Escape sequences, bells and other control bytes, a broken UTF-8 sequence, in a public line.
  mallory->Line(
      "\x1b[2J\x1b]0;owned\x07 clear \x9b"
      "31m \x08\x08 \xc3 \x01\x02\x7f!");
  ASSERT_TRUE(ann->WaitFor("Mallory: ")) << ann->Since();
  ASSERT_TRUE(ann->WaitFor("!")) << ann->Since();
  const std::string got = ann->Since();
  for (size_t i = 0; i < got.size(); ++i) {
    const auto c = static_cast<unsigned char>(got[i]);
    if (c == 0x1b) {  // only the server's own: colours, erasing the row, moving the cursor on
      size_t end = i + 1;
      if (end < got.size() && got[end] == '[') ++end;
      while (end < got.size() &&
             (std::isdigit(static_cast<unsigned char>(got[end])) || got[end] == ';')) {
        ++end;
      }
      EXPECT_TRUE(got.compare(i, 2, "\x1b[") == 0 && end < got.size() &&
                  std::string_view("KmC").find(got[end]) != std::string_view::npos)
          << testing::PrintToString(got.substr(i, 8));
    } else {
      EXPECT_TRUE(c >= 32 || c == '\r' || c == '\n') << int{c};
    }
  }
  EXPECT_EQ(got.find("\xc2\x9b"), std::string::npos);  // no 8-bit CSI either

  // IAC floods, an endless subnegotiation and random bytes from three more connections.
  auto nop = Join("Nop");
  auto sub = Join("Sub");
  auto noise = Client();
  std::string nops;
  for (int i = 0; i < 100000; ++i) nops += "\xff\xf1";
  std::string endless = "\xff\xfa\x18";
  endless += std::string(200000, 'x') + "\r\n";
  std::mt19937 random(7);
  std::string bytes(300000, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  std::thread flood([&] {
    nop->Send(nops);
    sub->Send(endless);
    noise->Send(bytes);
  });
  ann->Forget();
  ann->Line("/bj cd");
  EXPECT_TRUE(ann->WaitFor("Cyberdollars")) << ann->Since();
  flood.join();
  // The subnegotiation that never ends is a break of the protocol, and nothing of it is typed.
  EXPECT_TRUE(sub->WaitForClose());
  EXPECT_NE(server_->Output().find("Sub (node "), std::string::npos) << server_->Output();
  EXPECT_NE(server_->Output().find("broke the telnet protocol"), std::string::npos);
  EXPECT_TRUE(ann->WaitFor("*** Sub has lost the line.")) << ann->Since();
  EXPECT_EQ(ann->Since().find("Sub: x"), std::string::npos);
  nop->Line("/bj cd");
  EXPECT_TRUE(nop->WaitFor("Cyberdollars")) << nop->Since();
  auto late = Join("Late");  // the server still takes users
  ann->Forget();
  late->Line("still here");
  EXPECT_TRUE(ann->WaitFor("Late: still here"));
}

TEST_F(Serve, AClientThatNeverReadsIsDroppedAndTheOthersGoOn) {
  Start({"--logins-per-minute", "100"}, 30);  // 22 connections from this one address
  auto sleeper = Join("Sleeper", {"XTERM", 80, 4096});
  const int sleeper_node = NodeOf("Sleeper");
  std::vector<std::unique_ptr<TelnetClient>> talkers;
  for (int i = 0; i < 20; ++i) talkers.push_back(Join("Talker" + std::to_string(i)));
  const std::string line(240, 'z');
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  while (server_->Output().find("does not read") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    for (auto& t : talkers) t->Line(line);
    // The talkers read everything that has come, as a client that keeps up does.
    for (int quiet = 0; quiet < 3;) {
      bool got = false;
      for (auto& t : talkers) got = t->Pump() || got;
      quiet = got ? 0 : quiet + 1;
      if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  EXPECT_NE(server_->Output().find("Sleeper (node " + std::to_string(sleeper_node)),
            std::string::npos)
      << server_->Output();
  EXPECT_NE(server_->Output().find("does not read what is sent to it: dropped"), std::string::npos);
  talkers[0]->Forget();
  EXPECT_TRUE(talkers[0]->WaitFor("*** Sleeper has lost the line.")) << talkers[0]->Since();
  EXPECT_EQ(dir_.InUse(sleeper_node), 0) << server_->Output();
  auto fresh = Join("Fresh");  // the talkers have used up their lines per second
  fresh->Line("/bj cd");
  EXPECT_TRUE(fresh->WaitFor("Cyberdollars"));
}

TEST_F(Serve, AHundredConnectionsAtOnceEachGetTheirAnswerAndLeaveTheirNodesFree) {
  Start({"--max-users", "120", "--logins-per-address", "120", "--logins-per-minute", "1000"}, 110);
  std::vector<std::unique_ptr<TelnetClient>> clients;
  for (int i = 0; i < 100; ++i) clients.push_back(Client());
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(clients[static_cast<size_t>(i)]->LogIn("User" + std::to_string(i)))
        << i << ": " << clients[static_cast<size_t>(i)]->text();
  }
  EXPECT_EQ(dir_.NodesInUse().size(), 101u);
  for (auto& c : clients) {
    c->Forget();
    c->Line("/bj cd");
  }
  for (size_t i = 0; i < clients.size(); ++i) {
    EXPECT_TRUE(clients[i]->WaitFor("Cyberdollars", 30000)) << i << ": " << clients[i]->Since();
  }
  for (auto& c : clients) c->Line("/quit");
  for (size_t i = 0; i < clients.size(); ++i) {
    EXPECT_TRUE(clients[i]->WaitForClose()) << i;
    EXPECT_NE(clients[i]->text().find("You have left the host."), std::string::npos);
  }
  EXPECT_EQ(dir_.NodesInUse(), std::vector<int>{1});
}

TEST_F(Serve, TheLimitsOnUsersLineLengthAndLinesPerSecond) {
  Start({"--max-users", "3"});
  auto ann = Join("Ann");
  auto bob = Join("Bob", {"XTERM", 400, 0});  // wide enough for the longest line
  auto third = Client();                      // not yet logged on: it counts all the same
  auto fourth = Client();
  EXPECT_TRUE(fourth->WaitFor("the table is full")) << fourth->text();
  EXPECT_TRUE(fourth->WaitForClose());
  EXPECT_NE(server_->Output().find("refused 127.0.0.1:"), std::string::npos);

  bob->Forget();
  ann->Line(std::string(300, 'x'));
  ASSERT_TRUE(bob->WaitFor("Ann: x")) << bob->Since();
  ASSERT_TRUE(bob->WaitFor("\r\n")) << bob->Since();
  const std::string shown = Shown(bob->Since());
  // Of the 300 characters sent, 250 arrive. With "Ann: " that makes 255 columns, which Bob's 400
  // show without a wrap that would break up the match.
  EXPECT_NE(shown.find("Ann: " + std::string(250, 'x') + "\r\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(std::string(251, 'x')), std::string::npos);

  bob->Forget();
  std::string burst;
  for (int i = 0; i < 30; ++i) burst += "line" + std::to_string(i) + "\r\n";
  ann->Send(burst);  // lines typed ahead wait for their turn, as far as the queue goes
  EXPECT_TRUE(ann->WaitFor("typed too far ahead")) << ann->text();
  ASSERT_TRUE(bob->WaitFor("Ann: line15\r\n")) << bob->Since();
  // Time for a line too many to turn up; without it the check that "line16" is absent could pass
  // merely by being early.
  bob->Read(1500);
  const std::string heard = Shown(bob->Since());
  size_t last = 0;
  for (int i = 0; i < 16; ++i) {
    // The line end in the search keeps "line1" from matching "line10". Positions are kept plus
    // one, so that a first line found at 0 still counts as greater than `last`.
    const size_t at = heard.find("Ann: line" + std::to_string(i) + "\r\n");
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_GT(at + 1, last) << "out of order: line" << i;
    last = at + 1;
  }
  EXPECT_EQ(heard.find("Ann: line16"), std::string::npos) << heard;
}

TEST_F(Serve, OneAddressHasAFewLogInsAtOnceAndSoManyAMinute) {
  Start({"--logins-per-address", "2", "--logins-per-minute", "4"});
  auto first = Client();
  auto second = Client();
  ASSERT_TRUE(first->WaitFor("Your name: "));
  ASSERT_TRUE(second->WaitFor("Your name: "));
  auto third = Client();  // two log in from this address already
  EXPECT_TRUE(third->WaitForClose());
  EXPECT_NE(third->text().find("Sorry, 2 connections from your address are logging in already"),
            std::string::npos)
      << third->text();
  EXPECT_NE(server_->Output().find("2 log-ins from its address at once"), std::string::npos);

  ASSERT_TRUE(first->LogIn("First"));  // logged in: room for one more
  auto fourth = Client();
  ASSERT_TRUE(fourth->LogIn("Fourth")) << fourth->text();
  auto fifth = Client();  // the fourth admitted in this minute
  ASSERT_TRUE(fifth->WaitFor("Your name: "));
  ASSERT_TRUE(second->LogIn("Second"));
  auto sixth = Client();  // room at once, but no more this minute
  EXPECT_TRUE(sixth->WaitForClose());
  EXPECT_NE(sixth->text().find("Sorry, 4 connections from your address in a minute"),
            std::string::npos)
      << sixth->text();
  ASSERT_TRUE(fifth->LogIn("Fifth"));  // one admitted logs in as ever
  EXPECT_EQ(dir_.NodesInUse().size(), 5u);
}

TEST_F(Serve, AnIdleUserAndASlowLogInAreShownTheDoor) {
  Start({"--idle", "2", "--login", "2"});
  auto watcher = Join("Watcher");
  auto idle = Join("Idle");
  auto slow = Client();
  ASSERT_TRUE(slow->WaitFor("Welcome"));
  watcher->Forget();
  // The single characters must not put off the log-in limit, and the watcher's commands must keep
  // its own idle limit from running out.
  for (int i = 0; i < 12 && !slow->closed(); ++i) {  // a character now and then, never a line
    slow->Send("s");
    slow->Read(300);
    watcher->Line("/who");  // the watcher keeps typing
  }
  EXPECT_TRUE(slow->WaitForClose());
  EXPECT_NE(slow->text().find("taken too long to log in"), std::string::npos) << slow->text();
  EXPECT_TRUE(idle->WaitForClose());
  EXPECT_NE(idle->text().find("typed nothing for 2 seconds"), std::string::npos);
  EXPECT_TRUE(watcher->WaitFor("*** Idle has lost the line.")) << watcher->Since();
  EXPECT_EQ(NodeOf("Idle"), 0);
  EXPECT_FALSE(watcher->closed());
}

TEST_F(Serve, TheHostsLockHeldElsewhereHoldsUpNobodyAndWhatWaitedForItGoesOnceItIsFree) {
  Start({});
  auto ann = Join("Ann");
  auto bob = Join("Bob");
  // Another of the host's processes, stuck while it holds the lock, for as long as the test says.
  const int lock = ::open(dir_.PathOf("KAVSIM.LCK").c_str(), O_RDWR);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  bob->Forget();
  ann->Forget();
  ann->Line("while it is held");
  ann->Line("/bj cd");
  auto late = Client();
  EXPECT_TRUE(late->WaitFor("Your name: ")) << late->text();  // greeted all the same
  late->Line("Late");
  bob->Line("/who");  // what needs no lock is answered at once
  EXPECT_TRUE(bob->WaitFor("You are Bob on node")) << bob->Since();
  EXPECT_EQ(bob->Since().find("Ann: "), std::string::npos);
  EXPECT_EQ(NodeOf("Late"), 0);

  ASSERT_EQ(::flock(lock, LOCK_UN), 0);
  ::close(lock);
  EXPECT_TRUE(bob->WaitFor("Ann: while it is held")) << bob->Since();
  EXPECT_TRUE(ann->WaitFor("Cyberdollars")) << ann->Since();
  EXPECT_TRUE(late->WaitFor("You are Late on node")) << late->Since();
  EXPECT_TRUE(bob->WaitFor("*** Late has arrived.")) << bob->Since();
}

TEST_F(Serve, SigtermSaysGoodbyeToEveryConnectionAndLogsEveryUserOff) {
  Start({});
  // Eve is on node 9 of the host directly, not through the server, so she outlives it and can read
  // the messages it leaves behind.
  HostUser eve(dir_, 9, "Eve");
  eve.LogOn();
  auto ann = Join("Ann");
  auto bob = Join("Bob");
  auto half = Client();  // not logged on yet
  ASSERT_TRUE(half->WaitFor("Welcome"));
  // The node numbers are taken now because a name can no longer be looked up once its user is
  // logged off.
  const int ann_node = NodeOf("Ann");
  const int bob_node = NodeOf("Bob");
  // Empties Eve's messages, so that those read at the end have come since the shutdown began.
  dir_.Drain(9);
  server_->Signal(SIGTERM);
  EXPECT_EQ(server_->Wait(seconds(10)), 0) << server_->Output();
  for (TelnetClient* c : {ann.get(), bob.get(), half.get()}) {
    EXPECT_TRUE(c->WaitForClose());
    EXPECT_NE(c->text().find("The server is shutting down. Goodbye."), std::string::npos);
  }
  EXPECT_EQ(dir_.InUse(ann_node), 0);
  EXPECT_EQ(dir_.InUse(bob_node), 0);
  std::vector<std::string> left;
  for (const Message& m : dir_.Drain(9)) {
    if (m.type == kLogOff) left.push_back(m.sender);
  }
  // The third connection had no name yet, so it gets the goodbye above but no log-off message
  // here.
  EXPECT_EQ(left, (std::vector<std::string>{"Ann", "Bob"}));
}

}  // namespace
}  // namespace kav
