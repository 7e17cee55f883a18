#include "web_terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/web_client.h"
#include "telnet_terminal.h"

namespace kav {
namespace {

using test::ClientFrame;
using test::Handshake;
using test::ServerFrame;
using test::TakeServerFrames;

constexpr size_t kLimit = 20;
constexpr size_t kQueue = 3;

// A web connection fed as a server feeds it, with what it answered split into the HTTP head,
// and, once it is a WebSocket, the frames.
class WebTerminalTest : public ::testing::Test {
 protected:
  WebTerminalTest() : web_(kLimit, kQueue) {}

  void Feed(const std::string& bytes) {
    web_.Receive(bytes.data(), bytes.size(), 0);
    out_ += web_.Output();
    web_.Sent(web_.Output().size());
  }
  std::string Head() const { return out_.substr(0, out_.find("\r\n\r\n") + 4); }
  std::string StatusLine() const { return out_.substr(0, out_.find("\r\n")); }
  // Opens the chat from the page's own origin and leaves the frames that follow in out_.
  void Open() {
    Feed(Handshake("table.example:8023", "http://table.example:8023"));
    ASSERT_EQ(StatusLine(), "HTTP/1.1 101 Switching Protocols") << out_;
    out_.erase(0, Head().size());
  }
  std::vector<ServerFrame> Frames() {
    out_ += web_.Output();
    web_.Sent(web_.Output().size());
    return TakeServerFrames(out_);
  }
  std::vector<Door::TypedLine> Lines() {
    std::vector<Door::TypedLine> lines;
    Door::TypedLine line;
    while (web_.TakeLine(line)) lines.push_back(line);
    return lines;
  }

  WebTerminal web_;
  std::string out_;
};

TEST_F(WebTerminalTest, ThePageIsServedAndEveryOtherRequestIsAnsweredAndClosed) {
  struct Case {
    std::string request;
    std::string status;
    bool failed;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 200 OK", false},
      {"GET /page.js?v=1 HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 200 OK", false},
      {"GET /page.css HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", false},
      {"GET /etc/passwd HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 404 Not Found", false},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed",
       false},
      {"GET / HTTP/1.1\r\nHost h\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
      {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", "HTTP/1.1 400 Bad Request", true},
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
      {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'a'),
       "HTTP/1.1 431 Request Header Fields Too Large", true},
  };
  for (const Case& c : cases) {
    WebTerminal web(kLimit, kQueue);
    web.Receive(c.request.data(), c.request.size(), 0);
    const std::string& out = web.Output();
    EXPECT_EQ(out.substr(0, out.find("\r\n")), c.status) << c.request.substr(0, 40);
    EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos);
    EXPECT_NE(out.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
    EXPECT_EQ(web.failed(), c.failed) << c.request.substr(0, 40);
    EXPECT_NE(web.ended(), c.failed) << c.request.substr(0, 40);
    EXPECT_FALSE(web.Open());
  }
}

TEST_F(WebTerminalTest, ThePageAnnouncesTheLogAndSetsNoHostTextAsMarkup) {
  Feed("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_NE(Head().find("Content-Type: text/html; charset=utf-8"), std::string::npos);
  EXPECT_NE(out_.find("aria-live=\"polite\""), std::string::npos);
  EXPECT_NE(out_.find("<script src=\"page.js\""), std::string::npos);
  WebTerminal script(kLimit, kQueue);
  const std::string get = "GET /page.js HTTP/1.1\r\nHost: h\r\n\r\n";
  script.Receive(get.data(), get.size(), 0);
  EXPECT_NE(script.Output().find("textContent"), std::string::npos);
  EXPECT_EQ(script.Output().find("innerHTML"), std::string::npos);
}

TEST_F(WebTerminalTest, TheHandshakeIsAcceptedFromThePagesOwnOriginOnly) {
  struct Case {
    std::string host;
    std::string origin;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"table.example:8023", "http://table.example:8023", true},
      {"Table.Example:8023", "https://table.example:8023", true},
      {"table.example:8023", "http://evil.example", false},
      {"table.example:8023", "http://table.example:8024", false},
      {"table.example:8023", "null", false},
      {"table.example:8023", "", false},
      {"", "http://", false},
  };
  for (const Case& c : cases) {
    WebTerminal web(kLimit, kQueue);
    const std::string request = Handshake(c.host, c.origin);
    web.Receive(request.data(), request.size(), 0);
    const std::string& out = web.Output();
    EXPECT_EQ(out.substr(0, out.find("\r\n")),
              c.accepted ? "HTTP/1.1 101 Switching Protocols" : "HTTP/1.1 403 Forbidden")
        << c.origin;
    EXPECT_EQ(web.Open(), c.accepted) << c.origin;
    EXPECT_EQ(web.failed(), !c.accepted) << c.origin;
  }
}

TEST_F(WebTerminalTest, TheAcceptKeyIsTheOneTheProtocolDefines) {
  Feed(Handshake("h:1", "http://h:1"));
  EXPECT_NE(Head().find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
            std::string::npos);
}

TEST_F(WebTerminalTest, AHandshakeThatIsNoWebSocketIsRefused) {
  Feed("GET /chat HTTP/1.1\r\nHost: h:1\r\nOrigin: http://h:1\r\n\r\n");
  EXPECT_EQ(StatusLine(), "HTTP/1.1 400 Bad Request");
  EXPECT_TRUE(web_.failed());
}

TEST_F(WebTerminalTest, WhatWasShownBeforeTheChatOpenedComesAfterTheHandshake) {
  web_.SendRaw("Welcome.\n");
  web_.SetPrompt("Your name: ");
  EXPECT_EQ(web_.Output(), "");
  Open();
  const std::vector<ServerFrame> frames = Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].payload, "tWelcome.\n");
  EXPECT_EQ(frames[1].payload, "pYour name: ");
  web_.ShowHostText("^H^eAH^A^k x", true);
  web_.Chatting();
  const std::vector<ServerFrame> more = Frames();
  ASSERT_EQ(more.size(), 2u);
  EXPECT_EQ(more[0].opcode, 1);
  EXPECT_EQ(more[0].payload, "t\x1b[0;31;47mAH\x1b[0;92;40m x\x1b[0m");
  EXPECT_EQ(more[1].payload, "c");
}

TEST_F(WebTerminalTest, TypedLinesComeInTheHostsCharacterSetWithoutControlBytes) {
  struct Case {
    std::string frame;
    std::string line;
    bool lossy;
  };
  const std::vector<Case> cases = {
      {"Zo\xc3\xab", "Zo\x89", false},
      {"a\x1b[31mb\x07\r\nc\x7f", "a[31mbc", false},
      {"\xf0\x9f\x82\xa1 ace", "? ace", true},
      {std::string(30, 'x'), std::string(kLimit, 'x'), false},
      {"<b>x</b>", "<b>x</b>", false},
  };
  Open();
  for (const Case& c : cases) {
    Feed(ClientFrame(c.frame));
    const std::vector<Door::TypedLine> lines = Lines();
    ASSERT_EQ(lines.size(), 1u) << c.frame;
    EXPECT_EQ(lines[0].text, c.line);
    EXPECT_EQ(lines[0].lossy, c.lossy) << c.frame;
  }
  EXPECT_FALSE(web_.failed());
}

TEST_F(WebTerminalTest, LinesBeyondTheQueueAreDroppedAndCounted) {
  Open();
  std::string burst;
  for (int i = 0; i < 5; ++i) burst += ClientFrame("line " + std::to_string(i));
  Feed(burst);
  EXPECT_EQ(Lines().size(), kQueue);
  EXPECT_EQ(web_.TakeDroppedLines(), 2u);
  EXPECT_EQ(web_.TakeDroppedLines(), 0u);
}

TEST_F(WebTerminalTest, AFrameLargerThanALineOrABinaryOneClosesTheChat) {
  struct Case {
    std::string frame;
    int close_code;
    std::string why;
  };
  const std::vector<Case> cases = {
      {ClientFrame(std::string(WebTerminal::kFrameBytes + 1, 'x')), 1009,
       "sent a frame larger than a line"},
      {ClientFrame("\x01\x02", 2), 1003, "sent a binary frame"},
      {std::string("\x81\x05hello", 7), 1002, "broke the WebSocket protocol"},  // not masked
      {ClientFrame("a\xc3\nb"), 1007, "broke the WebSocket protocol"},          // not UTF-8
  };
  for (const Case& c : cases) {
    WebTerminal web(kLimit, kQueue);
    const std::string open = Handshake("h:1", "http://h:1");
    web.Receive(open.data(), open.size(), 0);
    web.Sent(web.Output().size());
    web.Receive(c.frame.data(), c.frame.size(), 0);
    std::string out = web.Output();
    const std::vector<ServerFrame> frames = TakeServerFrames(out);
    ASSERT_EQ(frames.size(), 1u) << c.why;
    EXPECT_EQ(frames[0].opcode, 8);
    ASSERT_GE(frames[0].payload.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(frames[0].payload[0]) * 256 +
                  static_cast<unsigned char>(frames[0].payload[1]),
              c.close_code);
    EXPECT_TRUE(web.failed());
    EXPECT_EQ(web.Why(), c.why);
    Door::TypedLine line;
    EXPECT_FALSE(web.TakeLine(line));
  }
}

TEST_F(WebTerminalTest, ThePagesCloseEndsTheChatAndTheServersCloseIsAnswered) {
  Open();
  Feed(ClientFrame("", 8));
  EXPECT_TRUE(web_.ended());
  EXPECT_FALSE(web_.failed());
  std::vector<ServerFrame> frames = Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].opcode, 8);

  WebTerminal web(kLimit, kQueue);
  const std::string open = Handshake("h:1", "http://h:1");
  web.Receive(open.data(), open.size(), 0);
  web.Sent(web.Output().size());
  web.ShowHostText("Goodbye.", false);
  web.Closing();
  std::string out = web.Output();
  frames = TakeServerFrames(out);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].payload, "tGoodbye.");
  EXPECT_EQ(frames[1].opcode, 8);
}

// A burst of output (a long list, a flood of lines from others) is given back once it has gone,
// by either door: a connection keeps only the room of what waits.
TEST(DoorOutputTest, TheRoomABurstTookIsGivenBackOnceItHasGone) {
  WebTerminal web(kLimit, kQueue);
  const std::string open = Handshake("h:1", "http://h:1");
  web.Receive(open.data(), open.size(), 0);
  TelnetTerminal telnet(kLimit, kQueue);
  telnet.Start();
  for (Door* door : std::vector<Door*>{&web, &telnet}) {
    door->Sent(door->Output().size());
    for (int i = 0; i < 200; ++i)
      door->ShowHostText("a line of the burst, number " + std::to_string(i), false);
    const size_t burst = door->Output().size();
    ASSERT_GT(burst, 4 * kKeptOutputRoom);
    door->Sent(burst / 2);
    EXPECT_EQ(door->Output().size(), burst - burst / 2);  // what waits stays whole
    door->Sent(door->Output().size());
    EXPECT_LE(door->Output().capacity(), kKeptOutputRoom);
  }
}

}  // namespace
}  // namespace kav
