// The host side's network calls, for kavsim serve: a listening TCP socket, its connections, all
// non-blocking, and one wait on many of them. POSIX only (socket_service_posix.cpp).
#pragma once

#include <cstddef>
#include <string>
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
  bool readable = false;  // set by WaitSockets: data, the end or a failure waits
  bool writable = false;
};
// Waits up to `ms` until one of the sockets is ready as asked, a signal comes, or the time
// passes; sets the flags of those that are ready.
void WaitSockets(std::vector<SocketWait>& sockets, int ms);

}  // namespace kav
