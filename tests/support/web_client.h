// A WebSocket client of the tests' own, for kavsim serve's web door: the frames as a browser
// sends them (masked) and as a server sends them, a handshake, and a client on a raw socket
// that keeps the text messages that came. Every wait has a deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kav::test {

// One frame as a client sends it: FIN set, masked with a fixed key.
inline std::string ClientFrame(const std::string& payload, int opcode = 1) {
  std::string f;
  f += static_cast<char>(0x80 | opcode);
  const size_t n = payload.size();
  if (n < 126) {
    f += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 255);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((n >> shift) & 255);
  }
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  f.append(mask, 4);
  for (size_t i = 0; i < n; ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  return f;
}

struct ServerFrame {
  int opcode = 0;
  std::string payload;
};

// Takes the whole frames at the front of `bytes` (a server's, unmasked) off it.
inline std::vector<ServerFrame> TakeServerFrames(std::string& bytes) {
  std::vector<ServerFrame> frames;
  for (;;) {
    if (bytes.size() < 2) return frames;
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    size_t n = b1 & 0x7f;
    size_t at = 2;
    if (n == 126) {
      if (bytes.size() < 4) return frames;
      n = static_cast<size_t>(static_cast<unsigned char>(bytes[2])) << 8 |
          static_cast<unsigned char>(bytes[3]);
      at = 4;
    } else if (n == 127) {
      if (bytes.size() < 10) return frames;
      n = 0;
      for (size_t i = 2; i < 10; ++i) n = n << 8 | static_cast<unsigned char>(bytes[i]);
      at = 10;
    }
    if (bytes.size() < at + n) return frames;
    frames.push_back({static_cast<unsigned char>(bytes[0]) & 0x0f, bytes.substr(at, n)});
    bytes.erase(0, at + n);
  }
}

// The browser's handshake for the chat, from the page at `origin` ("http://HOST:PORT").
inline std::string Handshake(const std::string& host, const std::string& origin) {
  return "GET /chat HTTP/1.1\r\nHost: " + host +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         (origin.empty() ? "" : "Origin: " + origin + "\r\n") + "\r\n";
}

// A raw-socket client of the web door: sends what it is told, keeps the HTTP head of the answer
// and then the server's text messages, joined, in `text()`.
class WebClient {
 public:
  explicit WebClient(int port, int receive_buffer = 0) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~WebClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  WebClient(const WebClient&) = delete;
  WebClient& operator=(const WebClient&) = delete;

  int fd() const { return fd_; }
  bool connected() const { return fd_ >= 0; }
  bool closed() const { return closed_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return fd_ >= 0;
  }
  // The page's handshake from its own origin; true once the server has switched protocols.
  bool Open() {
    Send(Handshake(host(), "http://" + host()));
    return WaitFor("\r\n\r\n") && head_.starts_with("HTTP/1.1 101");
  }
  bool Line(const std::string& text) { return Send(ClientFrame(text)); }
  // Opens the chat and gives the name; true once the server greets the user.
  bool LogIn(const std::string& name) {
    if (!Open() || !WaitFor("pYour name: ")) return false;
    Forget();
    Line(name);
    return WaitFor(" on node ");
  }

  // Takes what has come, without waiting; false when nothing had or the connection closed.
  bool Pump() { return fd_ >= 0 && !closed_ && ReadOnce(0); }
  // Reads until `part` has come (behind what Forget took away), the connection closes, or the
  // time passes. Whether it came.
  bool WaitFor(const std::string& part, int timeout_ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (text_.find(part, from_) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || closed_ || fd_ < 0) return false;
      ReadOnce(static_cast<int>(left.count()));
    }
    return true;
  }
  void Read(int ms) { WaitFor(std::string(1, '\0') + "never", ms); }
  bool WaitForClose(int timeout_ms = 30000) {
    Read(timeout_ms);
    return closed_;
  }
  void Forget() { from_ = text_.size(); }

  // The answer's HTTP head, then every text message with "\n" after it ("t" + text, ...);
  // a close frame adds "<close CODE>\n".
  const std::string& text() const { return text_; }
  std::string Since() const { return text_.substr(from_); }
  const std::string& head() const { return head_; }

 private:
  bool ReadOnce(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buffer[16384];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    raw_.append(buffer, static_cast<size_t>(n));
    if (!head_done_) {
      const size_t end = raw_.find("\r\n\r\n");
      if (end == std::string::npos) return true;
      head_ = raw_.substr(0, end + 4);
      text_ += head_;
      raw_.erase(0, end + 4);
      head_done_ = true;
      if (!head_.starts_with("HTTP/1.1 101")) {
        text_ += raw_;  // a plain answer's body
        raw_.clear();
        body_ = true;
      }
    }
    if (body_) {
      text_ += raw_;
      raw_.clear();
      return true;
    }
    for (const ServerFrame& f : TakeServerFrames(raw_)) {
      if (f.opcode == 1) text_ += f.payload + "\n";
      if (f.opcode == 8) {
        const int code = f.payload.size() >= 2 ? static_cast<unsigned char>(f.payload[0]) * 256 +
                                                     static_cast<unsigned char>(f.payload[1])
                                               : 0;
        text_ += "<close " + std::to_string(code) + ">\n";
      }
    }
    return true;
  }

  int port_;
  int fd_ = -1;
  bool closed_ = false;
  bool head_done_ = false;
  bool body_ = false;
  std::string raw_;
  std::string head_;
  std::string text_;
  size_t from_ = 0;
};

}  // namespace kav::test
