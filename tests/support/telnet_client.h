// A telnet client of the tests' own, on raw sockets, for kavsim serve: it answers the server's
// option requests as told, sends bytes as they are, and keeps what comes back with the protocol's
// commands taken out (IAC IAC is the data byte 255). Every wait has a deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace kav::test {

class TelnetClient {
 public:
  struct Options {
    std::string terminal_type;  // empty: WONT TTYPE
    int width = 0;              // 0: WONT NAWS
    int receive_buffer = 0;     // SO_RCVBUF before connecting; 0 for the system's
  };

  TelnetClient(int port, Options options) : options_(std::move(options)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (options_.receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &options_.receive_buffer,
                   sizeof options_.receive_buffer);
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
  ~TelnetClient() { Close(); }
  TelnetClient(const TelnetClient&) = delete;
  TelnetClient& operator=(const TelnetClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Takes what has come, without waiting; false when nothing had or the connection has closed.
  bool Pump() { return fd_ >= 0 && !closed_ && ReadOnce(0); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // The other side has closed the connection.
  bool closed() const { return closed_; }

  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return fd_ >= 0;
  }
  bool Line(const std::string& text) { return Send(text + "\r\n"); }
  void Resize(int width, int height = 24) {
    Send(std::string("\xff\xfa\x1f", 3) + Byte(width >> 8) + Byte(width) + Byte(height >> 8) +
         Byte(height) + "\xff\xf0");
  }

  // Reads what comes for up to `ms` milliseconds, or until the connection closes.
  void Read(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (fd_ >= 0 && !closed_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      if (!ReadOnce(static_cast<int>(left.count()))) return;
    }
  }
  // Reads until `part` has come (behind what Forget took away), the connection closes, or
  // `timeout_ms` passes. Whether it came.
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
  // As WaitFor, for whichever of two parts comes first.
  bool WaitForEither(const std::string& one, const std::string& other, int timeout_ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (text_.find(one, from_) == std::string::npos &&
           text_.find(other, from_) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || closed_ || fd_ < 0) return false;
      ReadOnce(static_cast<int>(left.count()));
    }
    return true;
  }
  // Waits until the server closes the connection.
  bool WaitForClose(int timeout_ms = 30000) {
    Read(timeout_ms);
    return closed_;
  }
  // Later waits look only at what comes after this.
  void Forget() { from_ = text_.size(); }

  // Everything that came, as data (the protocol's commands taken out).
  const std::string& text() const { return text_; }
  std::string Since() const { return text_.substr(from_); }
  // Counts of the protocol's commands that came: WILL and DO for an option.
  int Wills(int option) const { return wills_[option & 255]; }
  int Dos(int option) const { return dos_[option & 255]; }

  // Answers the server's requests, then the name; true once the server greets the user.
  bool LogIn(const std::string& name, const std::string& charset_answer = "") {
    if (!WaitFor("Welcome")) return false;
    if (options_.terminal_type.empty() || !IsKnownType()) {
      if (!WaitFor("Character set: ")) return false;
      Line(charset_answer);
    } else {
      // A known type names the character set, unless the server decided before it read the
      // type (a busy server waits for it only so long): then the question is answered too.
      if (!WaitForEither("Your name: ", "Character set: ")) return false;
      if (text_.find("Character set: ", from_) != std::string::npos &&
          text_.find("Your name: ", from_) == std::string::npos) {
        Line(charset_answer);
      }
    }
    if (!WaitFor("Your name: ")) return false;
    Forget();
    Line(name);
    return WaitFor(" on node ");
  }

 private:
  static char Byte(int v) { return static_cast<char>(v & 255); }
  bool IsKnownType() const {
    return options_.terminal_type == "XTERM" || options_.terminal_type == "ANSI";
  }

  bool ReadOnce(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buffer[16384];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    for (ssize_t i = 0; i < n; ++i) Parse(static_cast<unsigned char>(buffer[i]));
    return true;
  }

  // The protocol's state machine, as much of it as the server speaks.
  void Parse(unsigned char b) {
    switch (state_) {
      case kData:
        if (b == 255)
          state_ = kIac;
        else
          text_ += static_cast<char>(b);
        return;
      case kIac:
        if (b == 255) {
          text_ += '\xff';
          state_ = kData;
        } else if (b >= 251 && b <= 254) {
          verb_ = b;
          state_ = kOption;
        } else if (b == 250) {
          state_ = kSub;
          sub_.clear();
        } else {
          state_ = kData;
        }
        return;
      case kOption:
        Answer(verb_, b);
        state_ = kData;
        return;
      case kSub:
        if (b == 255)
          state_ = kSubIac;
        else
          sub_ += static_cast<char>(b);
        return;
      case kSubIac:
        if (b == 240) {
          SubNegotiation();
          state_ = kData;
        } else {
          sub_ += static_cast<char>(b);
          state_ = kSub;
        }
        return;
    }
  }

  void Answer(unsigned char verb, unsigned char option) {
    if (verb == 251) ++wills_[option];
    if (verb == 253) ++dos_[option];
    if (verb != 253) return;  // the server's WILLs need no answer here
    if (option == 24 && !options_.terminal_type.empty()) {
      Send("\xff\xfb\x18");
    } else if (option == 31 && options_.width > 0) {
      Send("\xff\xfb\x1f");
      Resize(options_.width);
    } else {
      Send(std::string("\xff\xfc") + static_cast<char>(option));
    }
  }

  void SubNegotiation() {
    if (sub_.size() == 2 && sub_[0] == 24 && sub_[1] == 1) {  // TTYPE SEND
      Send(std::string("\xff\xfa\x18\x00", 4) + options_.terminal_type + "\xff\xf0");
    }
  }

  enum State { kData, kIac, kOption, kSub, kSubIac };
  int fd_ = -1;
  Options options_;
  bool closed_ = false;
  State state_ = kData;
  unsigned char verb_ = 0;
  std::string sub_;
  std::string text_;
  size_t from_ = 0;
  int wills_[256] = {};
  int dos_[256] = {};
};

}  // namespace kav::test
