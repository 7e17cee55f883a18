// One telnet user's terminal, as kavsim serve keeps it: the protocol (through libtelnet), the
// line the user is typing, edited on the server's side and echoed by it, and the bytes that wait
// to go out. It never touches a socket: the server feeds it what came and sends what it holds.
//
// The server asks for character mode with its own echo (WILL ECHO, WILL SGA), for eight bits
// both ways (WILL BINARY, DO BINARY: a client that refuses goes on as it can, most of them
// sending seven bits), for the window's size (DO NAWS) and for the terminal's type (DO TTYPE). The
// line is edited as the chat's is (LineEditor: its keys, its history, its way of drawing the row);
// IAC EC is a backspace, IAC EL a Ctrl-U, IAC IP a Ctrl-C. Ctrl-C, and Ctrl-D on an empty line, end
// the session (ended()).
//
// Lines are given in the host's character set (code page 437). What the user types is taken from
// his terminal's character set, UTF-8 or code page 437; only characters of 32 and above go into
// a line, so that no control byte that one user types can reach another user's terminal. What is
// shown goes out in his character set the same way, CR LF for every line break.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "door.h"
#include "host_text.h"
#include "line_editor.h"

struct telnet_t;
union telnet_event_t;

namespace kav {

class TelnetTerminal : public Door {
 public:
  // The most bytes a client's subnegotiation may hold between IAC SB and IAC SE, its option
  // byte included (a terminal type, a window size, ...: a few bytes each).
  static constexpr size_t kLongestSubnegotiation = 4096;
  enum class Charset { kUtf8, kCp437 };

  // `line_limit`: characters a line may hold (a longer one is cut there); `line_queue`:
  // completed lines kept until TakeLine (more are dropped and counted).
  TelnetTerminal(size_t line_limit, size_t line_queue);
  ~TelnetTerminal() override;
  TelnetTerminal(const TelnetTerminal&) = delete;
  TelnetTerminal& operator=(const TelnetTerminal&) = delete;

  // The server's first words: the option requests.
  void Start() override;
  // Bytes that came from the client. `now_ms` is a steady clock (for the lone ESC).
  void Receive(const char* data, size_t size, int64_t now_ms) override;
  // Lets time pass: an ESC with nothing behind it in time is a key of its own (LineEditor).
  void Tick(int64_t now_ms) override;
  // The next line the user has ended, if any.
  bool TakeLine(TypedLine& line) override;
  // Lines dropped because the queue was full, since the last call.
  size_t TakeDroppedLines() override;

  // The prompt in front of the line being typed (host character set); shown again at once.
  void SetPrompt(const std::string& host_text) override;
  // A text rendered for a UTF-8 terminal (RenderText, DescribeMessage: "\n" between lines),
  // shown above the line being typed, which is drawn again below it.
  void Show(const std::string& rendered) override;
  // A text of the host's (display codes in it), rendered and shown; in the user's colours only
  // when `coloured`.
  void ShowHostText(const std::string& host_text, bool coloured) override;
  // Bytes for the client as they stand (a text after the session's end, say).
  void SendRaw(const std::string& rendered) override;

  // What waits to go to the client, and how much of it has gone.
  const std::string& Output() const override { return output_; }
  // Once all has gone, the room that a burst took is given back.
  void Sent(size_t bytes) override { ConsumeOutput(output_, bytes); }

  void SetCharset(Charset charset) { charset_ = charset; }
  Charset charset() const { return charset_; }
  void SetColour(Colour colour) { colour_ = colour; }
  Colour colour() const override { return colour_; }
  // The width to wrap at: the window's (NAWS), 80 until the client says.
  int Width() const override { return width_; }
  // The terminal type the client named (upper case), and whether it has answered or refused.
  const std::string& TerminalType() const { return terminal_type_; }
  bool TerminalTypeKnown() const { return terminal_type_known_; }

  bool ended() const override { return ended_; }
  // The client broke the protocol in a way the library cannot go on from, or sent a
  // subnegotiation of more than kLongestSubnegotiation bytes. Nothing it sends after that is
  // taken.
  bool failed() const override { return failed_; }
  std::string Why() const override { return failed_ ? "broke the telnet protocol" : "left"; }

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  // How many of the bytes come before a subnegotiation grows past its bound (all of them when
  // none does), following the protocol's framing from call to call in `scan_`.
  size_t WithinSubnegotiationBound(const char* data, size_t size);
  void Event(telnet_event_t& event);
  // Hands typed bytes (UTF-8) to the editor and shows what it makes of them.
  void Edit(const std::string& utf8);
  std::string Row();  // the editor's row with the prompt
  void Redraw();
  void Put(const std::string& rendered);  // converted to the charset, through the protocol
  std::string ForTerminal(const std::string& rendered) const;

  telnet_t* telnet_ = nullptr;
  enum class Scan { kData, kIac, kOption, kSub, kSubIac } scan_ = Scan::kData;
  size_t sub_bytes_ = 0;
  LineEditor editor_;
  size_t line_limit_;
  size_t line_queue_;
  std::deque<TypedLine> lines_;
  size_t dropped_ = 0;
  std::string prompt_;  // in the host's character set
  int64_t now_ms_ = 0;
  std::string output_;
  Charset charset_ = Charset::kUtf8;
  Colour colour_ = Colour::kAnsi;
  int width_ = 80;
  std::string terminal_type_;
  bool terminal_type_known_ = false;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace kav
