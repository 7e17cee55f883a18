/*
 * Wraps the Linux socket calls so that reads, writes and accepts return at once and a server loop
 * sleeps in SocketWaiter::Wait. A caller listens, waits, accepts, then reads and writes as the
 * flags say, and closes each socket it was given. The waiter keeps its own table of what epoll has
 * registered, and compares each new list with it to make only the changes needed.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "socket_service.h"

namespace kav {
namespace {

// The file status flags are read first so that those already set stay on. Close-on-exec keeps a
// program started by this process from inheriting the socket.
void MakeNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

int ListenOn(const std::string& address, std::string& error) {
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
    error = "the address must be ADDRESS:PORT, such as 127.0.0.1:2323";
    return -1;
  }
  std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  // getaddrinfo takes an IPv6 address without its brackets: "[::1]" becomes "::1".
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
  // A name may give several addresses; the first that can be listened on wins. An earlier failure
  // can leave its text in `error`, so success is told by the return value alone.
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    // Lets a restarted server take its port again while old connections linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
      error = "cannot listen on " + address + ": " + std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  // A waiting connection can vanish between the wait and the accept; a blocking listener would
  // then hang the whole loop.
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
      // Small writes, such as the echo of one key, go out at once and are not held back to be
      // joined with later ones.
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      // A fixed send buffer: the system holds no more than this for a client that reads slowly,
      // whatever its window; the rest waits in the server's own bounded queue.
      const int buffer = 16 * 1024;
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
      return fd;
    }
    // An aborted connection was given up by its client before it was taken; the next in the queue
    // may still be good.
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
    // Without MSG_NOSIGNAL, a write to a connection the other side has closed would raise SIGPIPE,
    // which by default ends the process.
    const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -2;
  }
}

void CloseSocket(int socket) {
  ::close(socket);
}

SocketWaiter::SocketWaiter() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

SocketWaiter::~SocketWaiter() {
  if (epoll_ >= 0) ::close(epoll_);
}

// Brings the registrations in line with the list, drops those that this wait did not stamp with
// its number, then waits and finds each event's place in the list through Entry::index. A socket
// number may stand in the list once only, as a second would overwrite the first one's entry.
void SocketWaiter::Wait(std::vector<SocketWait>& sockets, int ms) {
  ++waits_;
  for (size_t i = 0; i < sockets.size(); ++i) {
    SocketWait& s = sockets[i];
    s.readable = s.writable = false;
    const uint32_t events = (s.want_read ? EPOLLIN : 0u) | (s.want_write ? EPOLLOUT : 0u);
    epoll_event change{};
    change.events = events;
    change.data.fd = s.socket;
    auto [at, added] = registered_.try_emplace(s.socket);
    Entry& e = at->second;
    // Closing a socket can end its registration with the system while the entry here stays, so a
    // changed id means adding afresh, not modifying.
    if (!added && e.id != s.id) {  // the number of a connection that has gone
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, s.socket, nullptr);
      added = true;
    }
    if (added) {
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, s.socket, &change);
    } else if (e.events != events) {
      ::epoll_ctl(epoll_, EPOLL_CTL_MOD, s.socket, &change);
    }
    e = {s.id, events, waits_, i};
  }
  std::erase_if(registered_, [this](const auto& entry) {
    if (entry.second.wait == waits_) return false;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, entry.first, nullptr);  // closed: already gone
    return true;
  });
  // epoll_wait refuses room for zero events, so an empty list gets room for one and the call just
  // sleeps.
  std::vector<epoll_event> ready(std::max<size_t>(sockets.size(), 1));
  const int n = ::epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()), ms);
  for (int k = 0; k < n; ++k) {  // none when the time is up or a signal came
    const auto found = registered_.find(ready[static_cast<size_t>(k)].data.fd);
    if (found == registered_.end()) continue;
    const uint32_t got = ready[static_cast<size_t>(k)].events;
    SocketWait& s = sockets[found->second.index];
    // A hang-up shows as readable so that the caller reads and learns of the end. An error sets
    // both flags, and so reaches a caller that only writes.
    s.readable = (got & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0;
    s.writable = (got & (EPOLLOUT | EPOLLERR)) != 0;
  }
}

}  // namespace kav
