// The host side's network calls, for kavsim serve: a listening TCP socket, its connections, all
// non-blocking, and one wait on many of them. Linux only (socket_service_posix.cpp; the wait is
// epoll's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kav {

// Listens on `address` ("127.0.0.1:2323", "[::1]:2323", "0.0.0.0:23"; port 0 picks a free one).
// Returns the socket, or -1 with `error` set.
int ListenOn(const std::string& address, std::string& error);
// The address a socket listens on or is connected to, as "HOST:PORT" ("[HOST]:PORT" for IPv6);
// `peer` for the other end of a connection.
std::string SocketAddress(int socket, bool peer);
// Takes one waiting connection, non-blocking, with a fixed send buffer of 16 KiB (the system's
// own part of what waits for a slow reader): its socket, or -1 when none waits.
int AcceptConnection(int listener);

// Reads what has come, at most `size` bytes: the number read; 0 at the end (the other side has
// closed); -1 when nothing is there yet; -2 when the connection has failed.
long ReadSocket(int socket, char* data, size_t size);
// Writes what the system takes now: the number written (0 when it takes nothing yet), -2 when the
// connection has failed.
long WriteSocket(int socket, const char* data, size_t size);
void CloseSocket(int socket);

struct SocketWait {
  int socket = -1;
  bool want_read = false;
  bool want_write = false;
  // Tells this connection from a later one that the system gives the same socket number: a new
  // connection has an id of its own.
  uint64_t id = 0;
  bool readable = false;  // set by SocketWaiter::Wait: data, the end or a failure waits
  bool writable = false;
};

// One wait on many sockets, again and again: the sockets stay registered with the system from
// one wait to the next, so that a wait costs what is ready and what changed, not every socket
// that is open. The end of a connection and a failure are reported whatever was asked.
class SocketWaiter {
 public:
  SocketWaiter();
  ~SocketWaiter();
  SocketWaiter(const SocketWaiter&) = delete;
  SocketWaiter& operator=(const SocketWaiter&) = delete;

  // Waits up to `ms` until one of `sockets` is ready as asked, a signal comes, or the time
  // passes; sets the flags of those that are ready and clears the others'. A socket that was
  // in the last wait's list and is not in this one is no longer waited on.
  void Wait(std::vector<SocketWait>& sockets, int ms);

 private:
  struct Entry {
    uint64_t id = 0;
    uint32_t events = 0;
    uint64_t wait = 0;  // the last wait that had it
    size_t index = 0;   // its place in that wait's list
  };
  int epoll_ = -1;
  uint64_t waits_ = 0;
  std::unordered_map<int, Entry> registered_;
};

}  // namespace kav
