// One way into kavsim serve, as the server drives it: a terminal-like state machine without I/O
// over one connection. The server feeds it the bytes that came and the time, takes the lines the
// user has ended, hands it what the user is to be shown, and sends what it holds. Each door
// (telnet_terminal.h, web_terminal.h) keeps its own protocol; the session above it (the log-in,
// the chat, the limits) is one for all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host_text.h"

namespace kav {

// Takes `bytes` that have gone off the front of `output`; once it is empty, a room of more than
// kKeptOutputRoom that a burst took is given back, so that a connection holds only what waits.
inline constexpr size_t kKeptOutputRoom = 1024;
inline void ConsumeOutput(std::string& output, size_t bytes) {
  output.erase(0, bytes);
  if (output.empty() && output.capacity() > kKeptOutputRoom) std::string().swap(output);
}

class Door {
 public:
  struct TypedLine {
    std::string text;    // in the host's character set, characters of 32 and above only
    bool lossy = false;  // a character that the host's character set has not became "?"
  };

  virtual ~Door() = default;

  // The server's first words, if its protocol has any.
  virtual void Start() = 0;
  // Bytes that came from the client. `now_ms` is a steady clock.
  virtual void Receive(const char* data, size_t size, int64_t now_ms) = 0;
  // Lets time pass.
  virtual void Tick(int64_t now_ms) = 0;
  // The next line the user has ended, if any.
  virtual bool TakeLine(TypedLine& line) = 0;
  // Lines dropped because the queue of typed lines was full, since the last call.
  virtual size_t TakeDroppedLines() = 0;

  // The prompt in front of the line being typed (host character set).
  virtual void SetPrompt(const std::string& host_text) = 0;
  // A text rendered for a UTF-8 terminal (RenderText, DescribeMessage: "\n" between lines, the
  // colours as SGR sequences when colour() is kAnsi), shown above the line being typed.
  virtual void Show(const std::string& rendered) = 0;
  // A text of the host's (display codes in it), rendered and shown; in the user's colours only
  // when `coloured`.
  virtual void ShowHostText(const std::string& host_text, bool coloured) = 0;
  // A rendered text shown as it stands, before the session has begun.
  virtual void SendRaw(const std::string& rendered) = 0;
  // The user is on the host now, chatting.
  virtual void Chatting() {}
  // The session ends: what has been shown is the last; a protocol with a closing word says it.
  virtual void Closing() {}

  // What waits to go to the client, and how much of it has gone.
  virtual const std::string& Output() const = 0;
  virtual void Sent(size_t bytes) = 0;

  virtual Colour colour() const = 0;
  // The width to wrap at; 0 for a client that wraps for itself.
  virtual int Width() const = 0;

  // Whether the connection carries a chat yet (a web door's comes after its HTTP request).
  virtual bool Open() const { return true; }
  // The user has ended the session himself.
  virtual bool ended() const = 0;
  // The client broke the protocol in a way that cannot go on.
  virtual bool failed() const = 0;
  // For the server's log: what ended() or failed() came from ("left", "broke the telnet
  // protocol", ...).
  virtual std::string Why() const = 0;
};

}  // namespace kav
