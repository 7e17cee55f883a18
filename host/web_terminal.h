// One browser user's connection to kavsim serve's web door: HTTP requests (through
// libhttp-parser) for the page that is built into the program, then one WebSocket (through
// libwslay) that carries the chat. It never touches a socket: the server feeds it what came and
// sends what it holds, as it does with a telnet terminal.
//
// HTTP: one request per connection, answered and closed. GET of "/", "/page.css" or "/page.js"
// is the page, with a policy that lets it load nothing but its own files and talk to nobody but
// this server; GET "/chat" with a WebSocket upgrade opens the chat. A request that the parser
// refuses, or whose head is larger than kRequestBytes, is answered 400 or 431; another method
// 405, another path 404; a WebSocket upgrade whose Origin is not the page's own (http:// or
// https:// and the request's Host) 403, so that no other site's page can speak for a user.
//
// WebSocket, the server's side of the page's protocol: every message is one text frame.
//   to the page:  "t" + text   a text to show: UTF-8, "\n" between lines, the host's colours as
//                              SGR sequences (ESC [ 0 ; [5 ;] FG ; BG m, ESC [ 0 m), BEL for
//                              the bell
//                 "p" + text   the prompt in front of the line being typed
//                 "c"          the user is on the host, chatting
//   from the page: one typed line in UTF-8; characters below 32 and DEL are taken out, the rest
//                  taken into the host's character set as a telnet terminal takes them, cut at
//                  the line limit. A frame of more than kFrameBytes, a binary frame or a
//                  broken one closes the connection (failed()); the page's own close ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "door.h"

namespace kav {

class WebTerminal : public Door {
 public:
  static constexpr size_t kRequestBytes = 8192;
  // A line of the line limit's characters in UTF-8, with room to spare.
  static constexpr size_t kFrameBytes = 1024;

  // `line_limit`: characters a line may hold (a longer one is cut there); `line_queue`:
  // completed lines kept until TakeLine (more are dropped and counted).
  WebTerminal(size_t line_limit, size_t line_queue);
  ~WebTerminal() override;
  WebTerminal(const WebTerminal&) = delete;
  WebTerminal& operator=(const WebTerminal&) = delete;

  void Start() override {}
  void Receive(const char* data, size_t size, int64_t now_ms) override;
  void Tick(int64_t) override {}
  bool TakeLine(TypedLine& line) override;
  size_t TakeDroppedLines() override;

  void SetPrompt(const std::string& host_text) override;
  void Show(const std::string& rendered) override;
  void ShowHostText(const std::string& host_text, bool coloured) override;
  void SendRaw(const std::string& rendered) override { Show(rendered); }
  void Chatting() override;
  void Closing() override;

  const std::string& Output() const override { return output_; }
  void Sent(size_t bytes) override { ConsumeOutput(output_, bytes); }
  Colour colour() const override { return Colour::kAnsi; }
  int Width() const override { return 0; }  // the browser wraps

  bool ended() const override { return ended_; }
  bool failed() const override { return failed_; }
  std::string Why() const override { return why_; }

  // Whether the WebSocket is open: the user can be asked his name.
  bool Open() const override { return state_ == State::kOpen; }

  struct Parser;  // the HTTP parser's state and callbacks (web_terminal.cpp)

 private:
  enum class State { kRequest, kOpen, kDone };
  void Request(const char* data, size_t size);
  void Answer();
  void Respond(int status, const std::string& reason, const std::string& type,
               const std::string& body, const std::string& extra_headers = "");
  void Upgrade();
  void Frames(const char* data, size_t size);
  void Message(const std::string& utf8);
  void Queue(const std::string& frame);
  void QueueKind(char kind, const std::string& text);
  void Flush();
  void End(bool failed, const std::string& why);

  struct WsContext;
  State state_ = State::kRequest;
  std::unique_ptr<Parser> parser_;
  std::unique_ptr<WsContext> ws_;
  size_t line_limit_;
  size_t line_queue_;
  std::deque<TypedLine> lines_;
  size_t dropped_ = 0;
  std::vector<std::string> pending_;  // frames shown before the WebSocket was open
  std::string output_;
  bool ended_ = false;
  bool failed_ = false;
  std::string why_ = "left";
};

}  // namespace kav
