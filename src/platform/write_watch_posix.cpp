// The write watch on POSIX: inotify on the file itself, on filesystems whose every change it
// reports (waiter.h). Every open and close of the file by any program is an event, and so is
// every write; the events come in the order the calls were made.
#include "platform/write_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/waiter.h"

namespace platform {
namespace {

constexpr uint32_t kEvents = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY |
                             IN_MOVE_SELF | IN_DELETE_SELF | IN_DONT_FOLLOW;
// On the directory: a file moved into place or created, which may be a new file under the name.
constexpr uint32_t kDirectoryEvents = IN_MOVED_TO | IN_CREATE | IN_ONLYDIR;
// The largest event: one with the longest name.
constexpr size_t kLargestEvent = sizeof(inotify_event) + NAME_MAX + 1;

class InotifyWriteWatch final : public WriteWatch {
 public:
  InotifyWriteWatch(int fd, int directory_wd, int wd, std::string path, std::string name,
                    Clock& clock)
      : fd_(fd), path_(std::move(path)), name_(std::move(name)), clock_(clock),
        directory_wd_(directory_wd), wd_(wd) {
    Distrust();
  }
  ~InotifyWriteWatch() override { ::close(fd_); }
  InotifyWriteWatch(const InotifyWriteWatch&) = delete;
  InotifyWriteWatch& operator=(const InotifyWriteWatch&) = delete;

  void BeforeOpen() override {
    overlapped_ = false;
    Drain(Phase::kBetween);
    if (renamed_ || wd_ < 0) Rewatch();
    // Two closes in a row can come as one event, which leaves the count too high: a count that
    // has stayed up for the whole grace is taken back to nobody.
    if (opens_ > 0 && clock_.Steady() - open_since_ >= kWriteWatchGrace) opens_ = 0;
    open_before_ = opens_;
  }

  bool BeginQuietRead() override {
    Drain(Phase::kReaderOpens);
    // The one open seen since BeforeOpen is the reader's own, and it is the only one there is.
    quiet_ = wd_ >= 0 && Believed() && !overlapped_ && open_before_ == 0 && opens_seen_ == 1 &&
             !modified_ && opens_ == 1;
    disturbed_ = false;
    return quiet_;
  }

  bool StayedQuiet() override {
    Drain(Phase::kReading);
    // What follows is the reader's own writes and close, until a close is seen.
    readers_tail_ = true;
    return quiet_ && !disturbed_ && Believed();
  }

 private:
  enum class Phase { kBetween, kReaderOpens, kReading };

  bool Believed() const { return clock_.Steady() >= believed_from_; }
  void Distrust() { believed_from_ = clock_.Steady() + kWriteWatchGrace; }

  // Watches the file now under the name; the same file keeps its watch (and its count of opens).
  void Rewatch() {
    renamed_ = false;
    const int wd = inotify_add_watch(fd_, path_.c_str(), kEvents);
    if (wd == wd_) return;
    if (wd_ >= 0) inotify_rm_watch(fd_, wd_);
    wd_ = wd;
    opens_ = 0;
    Distrust();
  }

  void Drain(Phase phase) {
    opens_seen_ = 0;
    modified_ = false;
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      size_t at = 0;
      while (at + sizeof(inotify_event) <= static_cast<size_t>(n)) {
        inotify_event event{};
        std::memcpy(&event, buffer.data() + at, sizeof event);
        const size_t name_at = at + sizeof(inotify_event);
        at = name_at + event.len;
        if (event.wd == directory_wd_ && event.len > 0 && at <= static_cast<size_t>(n)) {
          const char* name = buffer.data() + name_at;
          if (name_ == std::string(name, strnlen(name, event.len))) renamed_ = true;
          continue;
        }
        Take(event, phase);
      }
      // A read that left room for the largest event has taken all there was.
      if (static_cast<size_t>(n) + kLargestEvent <= buffer.size()) break;
    }
  }

  void Take(const inotify_event& event, Phase phase) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      // Opens may have been lost: who has the file open is unknown until the grace has passed.
      opens_ = 0;
      disturbed_ = true;
      Distrust();
      return;
    }
    if (event.wd != wd_) return;  // left over from a file no longer under the name
    if ((event.mask & IN_IGNORED) != 0) {
      wd_ = -1;
      disturbed_ = true;
      Distrust();
      return;
    }
    if ((event.mask & (IN_MOVE_SELF | IN_DELETE_SELF)) != 0) {
      disturbed_ = true;
      Distrust();
    }
    if ((event.mask & IN_OPEN) != 0) {
      // Two programs that have the file open at once: their opens and closes may come merged.
      if (opens_ > 0) overlapped_ = true;
      if (opens_++ == 0) open_since_ = clock_.Steady();
      ++opens_seen_;
      if (phase == Phase::kReading) disturbed_ = true;
    }
    if ((event.mask & IN_MODIFY) != 0) {
      modified_ = true;
      if (phase == Phase::kReading) disturbed_ = true;
      // Between passes a write comes from a program seen opening the file, or from the reader's
      // own tail; any other writer opened it before the watch could see it.
      if (phase == Phase::kBetween && !readers_tail_ && opens_ == 0) Distrust();
    }
    if ((event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0) {
      // A close without an open: two opens in a row came as one event, so one of them went
      // unseen.
      if (opens_ == 0) Distrust();
      if (opens_ > 0) --opens_;
      if (phase == Phase::kBetween) readers_tail_ = false;
    }
  }

  int fd_;
  std::string path_;
  std::string name_;  // the file's name in its directory
  Clock& clock_;
  int directory_wd_;
  int wd_ = -1;
  bool renamed_ = false;  // a file was put under the name since the last Rewatch
  int opens_ = 0;        // opens seen minus closes seen, the reader's own included
  int open_before_ = 0;  // opens_ at BeforeOpen
  int opens_seen_ = 0;   // opens seen in the last drain
  bool modified_ = false;  // a write seen in the last drain
  bool quiet_ = false;
  bool disturbed_ = false;
  bool readers_tail_ = false;
  bool overlapped_ = false;  // since BeforeOpen, an open while the file was open already
  std::chrono::nanoseconds open_since_{};  // when opens_ last went up from 0
  std::chrono::nanoseconds believed_from_{};
};

}  // namespace

std::unique_ptr<WriteWatch> MakeWriteWatch(const std::string& path, Clock& clock) {
  const size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (WatchedWaitBound(directory) != kWatchedWaitBound) return nullptr;
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  const int directory_wd = inotify_add_watch(fd, directory.c_str(), kDirectoryEvents);
  const int wd = inotify_add_watch(fd, path.c_str(), kEvents);
  if (directory_wd < 0 || wd < 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<InotifyWriteWatch>(fd, directory_wd, wd, path, name, clock);
}

}  // namespace platform
