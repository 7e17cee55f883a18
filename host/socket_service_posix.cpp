/*
 * Wraps the system's TCP calls for a loop that serves many connections at once. WaitSockets tells
 * the loop which sockets are ready, AcceptConnection takes new ones from the socket that ListenOn
 * made, and reads and writes then move what they can without blocking. What the system reports in
 * errno becomes a return code. No state is kept between calls: the caller owns each descriptor
 * until it hands it to CloseSocket.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "socket_service.h"

namespace kav {
namespace {

// The status flags are read first so that O_NONBLOCK is added to them; FD_CLOEXEC keeps a program
// started later from inheriting the socket.
void MakeNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

int ListenOn(const std::string& address, std::string& error) {
  // The last colon splits, since an IPv6 address has colons of its own: "[::1]:2323" splits at
  // index 5 into "[::1]" and "2323".
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
    error = "the address must be ADDRESS:PORT, such as 127.0.0.1:2323";
    return -1;
  }
  std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    error = "cannot use " + address + ": " + ::gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  // Candidates are tried in order until one listens. An earlier one may have left its text in
  // `error` by then, so success is told by the result, not by the text.
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
      // errno is read before close, which may change it.
      error = "cannot listen on " + address + ": " + std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd >= 0) MakeNonBlocking(fd);
  return fd;
}

std::string SocketAddress(int socket, bool peer) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  auto* any = reinterpret_cast<sockaddr*>(&storage);
  if ((peer ? ::getpeername(socket, any, &length) : ::getsockname(socket, any, &length)) != 0) {
    return "?";
  }
  char host[NI_MAXHOST] = "";
  char port[NI_MAXSERV] = "";
  if (::getnameinfo(any, length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) of "[" + a string.
  std::string address;
  if (storage.ss_family == AF_INET6) address += '[';
  address += host;
  if (storage.ss_family == AF_INET6) address += ']';
  address += ':';
  address += port;
  return address;
}

int AcceptConnection(int listener) {
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd >= 0) {
      MakeNonBlocking(fd);
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      // A fixed send buffer: the system holds no more than this for a client that reads slowly,
      // whatever its window; the rest waits in the server's own bounded queue.
      const int buffer = 16 * 1024;
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
      return fd;
    }
    // A connection that was dropped while it waited is skipped, so that it does not hide the next
    // one in the queue.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return -1;  // none waits, or the system has no room for one more now
  }
}

long ReadSocket(int socket, char* data, size_t size) {
  for (;;) {
    const ssize_t n = ::recv(socket, data, size, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
  }
}

long WriteSocket(int socket, const char* data, size_t size) {
  for (;;) {
    // Without MSG_NOSIGNAL a write to a closed connection would raise SIGPIPE, which by default
    // ends the program. A short count is normal; the caller keeps the rest.
    const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -2;
  }
}

void CloseSocket(int socket) {
  ::close(socket);
}

void WaitSockets(std::vector<SocketWait>& sockets, int ms) {
  std::vector<pollfd> polled;
  polled.reserve(sockets.size());
  for (const SocketWait& s : sockets) {
    const short events =
        static_cast<short>((s.want_read ? POLLIN : 0) | (s.want_write ? POLLOUT : 0));
    polled.push_back({s.socket, events, 0});
  }
  // The flags then stay as the caller passed them, so entries that are used again need theirs
  // cleared first.
  if (::poll(polled.data(), polled.size(), ms) <= 0) return;  // time up, or a signal
  for (size_t i = 0; i < sockets.size(); ++i) {
    const short got = polled[i].revents;
    // A hang-up counts as readable so that the next read finds the end; an error sets both flags,
    // whichever the caller watches.
    sockets[i].readable = (got & (POLLIN | POLLHUP | POLLERR)) != 0;
    sockets[i].writable = (got & (POLLOUT | POLLERR)) != 0;
  }
}

}  // namespace kav
