// kavsim serve's web door against clients of the test's own on raw sockets, beside its telnet
// door: the page, the chat with telnet users at the same table, the log-in's rules, requests
// that are refused, a frame larger than a line, a client that never reads, and SIGTERM. Every
// test has a work directory, a dealer and a server of its own; every wait has a deadline, and
// none of them is what a test checks.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "host_files.h"
#include "support/telnet_client.h"
#include "support/web_client.h"

namespace kav {
namespace {

using std::chrono::seconds;
using test::ClientFrame;
using test::Handshake;
using test::TelnetClient;
using test::WebClient;

// What the user reads: the colours' escape sequences taken out.
std::string Shown(const std::string& text) {
  // Static, so the pattern is compiled once. It takes out ESC, "[", any digits and semicolons and
  // the closing letter: "\x1b[0;31mHi" becomes "Hi".
  static const std::regex sequence("\x1b\\[[0-9;]*[A-Za-z]");
  return std::regex_replace(text, sequence, "");
}

// Runs a real dealer and a real server over one temporary work directory. A test calls Start
// first, because the clients below need the two ports that it reads from the server's log.
class WebServe : public ::testing::Test {
 protected:
  WebServe() : dir_(tmp_.path()) {}

  void Start(std::vector<std::string> options = {}, int nodes = 12) {
    // The host's files must be there before the dealer starts: without NODEIDX.TCH it refuses to
    // run.
    dir_.Init(nodes);
    // The dealer is forced onto node 1, so that the tests know which node is its own and can tell
    // it from the users' nodes.
    dealer_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{VELDRA_BINARY, tmp_.path(), "1"}, tmp_.path() + "dealer.log");
    // Port 0 lets the system pick a free port for each door, so tests that run side by side do not
    // collide. The real numbers are known only from the log.
    std::vector<std::string> argv = {KAVSIM_BINARY, "serve", tmp_.path(),  "--listen",
                                     "127.0.0.1:0", "--web", "127.0.0.1:0"};
    argv.insert(argv.end(), options.begin(), options.end());
    server_ = std::make_unique<ChildProcess>(argv, tmp_.path() + "serve.log");
    ASSERT_TRUE(server_->WaitForOutput("users\n", seconds(10))) << server_->Output();
    std::smatch m;
    // A copy with a name of its own: the matches in `m` point into this string, so it has to
    // outlive them.
    const std::string log = server_->Output();
    ASSERT_TRUE(std::regex_search(log, m,
                                  std::regex("listening on 127\\.0\\.0\\.1:([0-9]+) \\(telnet\\) "
                                             "and on 127\\.0\\.0\\.1:([0-9]+) \\(web\\)")))
        << log;
    telnet_port_ = std::stoi(m[1]);
    web_port_ = std::stoi(m[2]);
    // Dealer and server start independently, so a listening server does not mean that the dealer
    // has logged on. A test that spoke to the dealer before that could find nobody there.
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (dir_.FindDealer() != 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The loop also ends at its deadline, so the state is checked once more here.
    ASSERT_EQ(dir_.FindDealer(), 1) << dealer_->Output();
  }

  // The server stops first, while the dealer still runs, and its exit code is part of every test.
  // Either pointer is null when Start ended early or was not called.
  void TearDown() override {
    // A test that has already stopped the server itself is not made to stop it twice.
    if (server_ && server_->Running()) {
      server_->Signal(SIGTERM);
      EXPECT_EQ(server_->Wait(seconds(10)), 0) << server_->Output();
    }
    if (dealer_) dealer_->Signal(SIGTERM);
  }

  std::unique_ptr<WebClient> Web(int receive_buffer = 0) {
    auto client = std::make_unique<WebClient>(web_port_, receive_buffer);
    EXPECT_TRUE(client->connected());
    return client;
  }
  std::unique_ptr<WebClient> WebUser(const std::string& name, int receive_buffer = 0) {
    auto client = Web(receive_buffer);
    EXPECT_TRUE(client->LogIn(name)) << name << ": " << client->text();
    return client;
  }
  std::unique_ptr<TelnetClient> TelnetUser(const std::string& name) {
    auto client =
        std::make_unique<TelnetClient>(telnet_port_, TelnetClient::Options{"XTERM", 80, 0});
    EXPECT_TRUE(client->LogIn(name)) << name << ": " << client->text();
    return client;
  }
  // Compares with the name as the host stores it, in its own code page and not in UTF-8. Nodes
  // that are free are passed over, since a handle can stay in its record after a log-off. 0 means
  // that nobody in use has the name.
  int NodeOf(const std::string& host_name) {
    for (int node : dir_.NodesInUse()) {
      if (dir_.Handle(node) == host_name) return node;
    }
    return 0;
  }

  TempDir tmp_;
  HostDir dir_;
  std::unique_ptr<ChildProcess> dealer_;
  std::unique_ptr<ChildProcess> server_;
  int telnet_port_ = 0;
  int web_port_ = 0;
};

TEST_F(WebServe, ABrowserUserChatsWithATelnetUserAndReachesTheDealer) {
  Start();
  WebClient page(web_port_);
  page.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(page.WaitForClose());
  EXPECT_TRUE(page.head().starts_with("HTTP/1.1 200 OK\r\n")) << page.head();
  EXPECT_NE(page.text().find("<title>Blackjack table</title>"), std::string::npos);

  auto zoe = WebUser("Zo\xc3\xab");
  auto ann = TelnetUser("Ann");
  EXPECT_EQ(dir_.Handle(NodeOf("Zo\x89")), "Zo\x89");       // the host's code page
  EXPECT_NE(zoe->text().find("\nc\n"), std::string::npos);  // told she is chatting
  // The markup has to arrive as typed, and the escape sequence without its ESC byte: Ann sees a
  // plain "[2J" where the whole sequence would clear her screen.
  zoe->Line("<b>x</b> \xc3\xa0 bient\xc3\xb4t\x1b[2J");
  EXPECT_TRUE(ann->WaitFor("Zo\xc3\xab: <b>x</b> \xc3\xa0 bient\xc3\xb4t[2J")) << ann->Since();
  ann->Line("hello Zo\xc3\xab");
  // The leading "t" marks a message to the browser as text to show; the telnet side gets the same
  // words without it.
  EXPECT_TRUE(zoe->WaitFor("tAnn: hello Zo\xc3\xab")) << zoe->Since();
  zoe->Forget();
  zoe->Line("/bj cd");
  EXPECT_TRUE(zoe->WaitFor("Cyberdollars.")) << zoe->Since();
  EXPECT_NE(zoe->Since().find("\x1b[0;"), std::string::npos);  // in the host's colours
}

TEST_F(WebServe, TheLogInRefusesANameWithTheSameWordsAsTelnet) {
  Start();
  auto zoe = WebUser("Zo\xc3\xab");
  // In turn: a name with a euro sign, the name of the user already logged on but in lower case, a
  // name that begins with the dealer's "BJ", and a name of 31 characters.
  const std::vector<std::string> names = {
      "\xe2\x82\xac"
      "uro",
      "zo\xc3\xab", "BJ Junior", std::string(31, 'n')};
  // One connection of each kind serves for all the names, so a refusal must also leave the log-in
  // open for another try.
  auto web = Web();
  ASSERT_TRUE(web->Open());
  auto telnet =  // wide, so that no refusal is wrapped
      std::make_unique<TelnetClient>(telnet_port_, TelnetClient::Options{"XTERM", 300, 0});
  ASSERT_TRUE(telnet->WaitFor("Your name: "));
  for (const std::string& name : names) {
    web->Forget();
    telnet->Forget();
    web->Line(name);
    telnet->Line(name);
    ASSERT_TRUE(web->WaitFor("\n", 10000)) << name;  // the next message: what the door says
    const std::string said = web->Since().substr(0, web->Since().find('\n'));
    ASSERT_TRUE(said.starts_with("t")) << said;
    EXPECT_TRUE(said.ends_with("; choose another.") || said.ends_with(".")) << said;
    EXPECT_TRUE(telnet->WaitFor(said.substr(1), 10000)) << said << " / " << Shown(telnet->Since());
  }
  // The two clients still at the name prompt hold no node.
  EXPECT_EQ(dir_.NodesInUse().size(), 2u);  // the dealer and Zoë
}

TEST_F(WebServe, BadRequestsAndOtherOriginsAreRefusedAndTakeNoNode) {
  Start();
  struct Case {
    std::string request;
    std::string status;
  };
  // The last two give the server's own host and port and differ only in the origin. Browsers let a
  // page of any site open a WebSocket, so the server itself has to compare the origin.
  const std::vector<Case> cases = {
      {"\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", "HTTP/1.1 400 "},  // TLS to a plain port
      {"GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", "HTTP/1.1 400 "},
      {"GET / HTTP/1.1\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
      {"DELETE / HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 405 "},
      {"GET /../../etc/passwd HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 404 "},
      {Handshake("127.0.0.1:" + std::to_string(web_port_), "http://evil.example"), "HTTP/1.1 403 "},
      {Handshake("127.0.0.1:" + std::to_string(web_port_), ""), "HTTP/1.1 403 "},
  };
  for (const Case& c : cases) {
    WebClient client(web_port_);
    client.Send(c.request);
    EXPECT_TRUE(client.WaitForClose(10000)) << c.request.substr(0, 30);
    EXPECT_TRUE(client.head().starts_with(c.status)) << c.request.substr(0, 30) << client.head();
  }
  EXPECT_EQ(dir_.NodesInUse(), std::vector<int>{1});
  EXPECT_NE(server_->Output().find("refused: a chat from another origin (http://evil.example)"),
            std::string::npos)
      << server_->Output();
  auto late = WebUser("Late");  // the door still takes users
}

TEST_F(WebServe, AFrameLargerThanALineClosesTheChatAndLogsTheUserOff) {
  Start();
  auto ann = TelnetUser("Ann");
  auto big = WebUser("Big");
  // Noted while Big is logged on: once the node is free, NodeOf no longer finds it.
  const int node = NodeOf("Big");
  ASSERT_NE(node, 0);
  big->Forget();
  big->Send(ClientFrame(std::string(5000, 'x')));
  EXPECT_TRUE(big->WaitForClose(10000));
  // 1009 is the WebSocket close code for a message too big to process.
  EXPECT_NE(big->Since().find("<close 1009>"), std::string::npos) << big->Since();
  EXPECT_TRUE(ann->WaitFor("*** Big has lost the line.")) << ann->Since();
  EXPECT_EQ(dir_.InUse(node), 0);
  EXPECT_NE(server_->Output().find("sent a frame larger than a line"), std::string::npos);
  // Looked at only after Ann has read that Big is gone, so text sent on before that would have
  // reached her. Ten x's in a row are enough to show a part of the frame.
  EXPECT_EQ(ann->text().find("xxxxxxxxxx"), std::string::npos);
}

TEST_F(WebServe, AClientThatNeverReadsIsDroppedAndTheOthersGoOn) {
  // Dealer, Sleeper, 20 talkers and Fresh need 23 nodes, more than the 12 that Start gives by
  // default.
  Start({"--logins-per-minute", "100"}, 30);  // 22 connections from this one address
  // The small receive buffer fills soon, so what Sleeper leaves unread piles up on the server's
  // side.
  auto sleeper = WebUser("Sleeper", 4096);
  const int sleeper_node = NodeOf("Sleeper");
  std::vector<std::unique_ptr<WebClient>> talkers;
  for (int i = 0; i < 20; ++i) talkers.push_back(WebUser("Talker" + std::to_string(i)));
  const std::string line(240, 'z');
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  while (server_->Output().find("does not read") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    // Each round is 20 lines of 240 characters, so at least 4800 bytes more for Sleeper.
    for (auto& t : talkers) t->Line(line);
    // Ends after three passes in a row without data, about 2 ms apart; any data starts the count
    // again. The talkers must keep up, or the server could find them not reading as well.
    for (int quiet = 0; quiet < 3;) {  // the talkers read all that has come
      bool got = false;
      // Pump stands before `got`: the other way round, the first client with data would keep the
      // rest from being read in that pass.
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
  EXPECT_EQ(dir_.InUse(sleeper_node), 0);
  auto fresh = WebUser("Fresh");
  fresh->Line("/bj cd");
  EXPECT_TRUE(fresh->WaitFor("Cyberdollars"));
}

TEST_F(WebServe, SigtermSaysGoodbyeOverTheWebAndClosesTheChat) {
  Start();
  auto ann = WebUser("Ann");
  auto half = Web();  // the chat open, no name given yet
  ASSERT_TRUE(half->Open());
  const int node = NodeOf("Ann");
  server_->Signal(SIGTERM);
  // The server has ended before the clients look, so the goodbye is read from what their
  // connections had already been sent.
  EXPECT_EQ(server_->Wait(seconds(10)), 0) << server_->Output();
  for (WebClient* c : {ann.get(), half.get()}) {
    EXPECT_TRUE(c->WaitForClose());
    // Goodbye and close frame must follow each other directly, also for the client that never gave
    // a name. 1000 is the WebSocket code for a normal close.
    EXPECT_NE(c->text().find("tThe server is shutting down. Goodbye.\n<close 1000>"),
              std::string::npos)
        << c->text();
  }
  EXPECT_EQ(dir_.InUse(node), 0);
}

}  // namespace
}  // namespace kav
