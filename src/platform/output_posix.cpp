// FdSink on POSIX systems: writes that never wait for a slow or stalled reader.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/terminal.h"

namespace platform {
namespace {

// One output descriptor written without waiting, and the rest of a write it did not take whole.
class NonBlockingOutput {
 public:
  explicit NonBlockingOutput(int fd) : fd_(fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return;  // a closed descriptor: every write fails, nothing waits
    if (S_ISSOCK(status.st_mode)) {
      how_ = How::kSocket;
    } else if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
      // A descriptor of our own for the same pipe or terminal, opened non-blocking. Setting
      // O_NONBLOCK on `fd` itself would change it for every process that shares it (the shell
      // that started us, among others), and it would stay so after us.
      const std::string path = "/proc/self/fd/" + std::to_string(fd);
      int own = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (own >= 0) {
        own_fd_ = own;
        how_ = How::kOwnDescriptor;
      } else {
        how_ = How::kPolled;
      }
    }
  }
  ~NonBlockingOutput() {
    if (own_fd_ >= 0) close(own_fd_);
  }
  NonBlockingOutput(const NonBlockingOutput&) = delete;
  NonBlockingOutput& operator=(const NonBlockingOutput&) = delete;

  bool Offer(std::string_view bytes) {
    if (!held_.empty()) {
      held_.erase(0, WriteNow(held_));
      if (!held_.empty()) return false;  // still the last offer's rest: this one is dropped
    }
    if (bytes.empty()) return true;
    size_t written = WriteNow(bytes);
    if (written == 0) return false;
    held_.assign(bytes.substr(written));
    return true;
  }

 private:
  enum class How {
    kPlain,          // a regular file (or anything else that does not stall): plain writes
    kSocket,         // send() that does not wait
    kOwnDescriptor,  // our own non-blocking descriptor for the pipe or terminal
    kPolled,         // no descriptor of our own: poll, then pieces a pipe takes whole
  };

  // Writes as much of `bytes` as the output takes now; returns how much that was (0 when it
  // takes nothing or is gone).
  size_t WriteNow(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = WriteSome(bytes.substr(done));
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // EAGAIN: full for now; anything else: gone
      }
    }
    return done;
  }

  ssize_t WriteSome(std::string_view bytes) {
    switch (how_) {
      case How::kSocket:
        return send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      case How::kOwnDescriptor:
        return write(own_fd_, bytes.data(), bytes.size());
      case How::kPolled: {
        pollfd ready{fd_, POLLOUT, 0};
        if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) {
          errno = EAGAIN;
          return -1;
        }
        // A pipe that polls writable takes PIPE_BUF bytes without waiting. A terminal may still
        // wait for a part of them: only where /proc/self/fd cannot be opened.
        size_t piece = bytes.size() < PIPE_BUF ? bytes.size() : PIPE_BUF;
        return write(fd_, bytes.data(), piece);
      }
      case How::kPlain:
        break;
    }
    return write(fd_, bytes.data(), bytes.size());
  }

  int fd_;
  int own_fd_ = -1;
  How how_ = How::kPlain;
  std::string held_;
};

}  // namespace

// What a sink here takes is written at once, or held for its next offer (which a pipe's reader
// could not have read meanwhile either).
void WriteOutTakenOutput() {}

ByteSink FdSink(int fd) {
  auto output = std::make_shared<NonBlockingOutput>(fd);
  return [output](std::string_view bytes) { return output->Offer(bytes); };
}

}  // namespace platform
