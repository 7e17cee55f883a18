// The write watch on POSIX: inotify on the file itself, on filesystems whose every change it
// reports (waiter.h). Every open and close of the file by any program is an event, and so is
// every write; the events come in the order the calls were made.
#include "platform/write_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/inotify_posix.h"
#include "platform/waiter.h"

namespace platform {
namespace {

constexpr uint32_t kEvents = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY |
                             IN_MOVE_SELF | IN_DELETE_SELF | IN_DONT_FOLLOW;
// On the directory: a file moved into place or created, which may be a new file under the name.
constexpr uint32_t kDirectoryEvents = IN_MOVED_TO | IN_CREATE | IN_ONLYDIR;

class InotifyWriteWatch final : public WriteWatch {
 public:
  InotifyWriteWatch(int fd, int directory_wd, std::string path, std::string name, Clock& clock)
      : fd_(fd), path_(std::move(path)), name_(std::move(name)), clock_(clock),
        directory_wd_(directory_wd) {
    Distrust();
  }
  ~InotifyWriteWatch() override { ::close(fd_); }
  InotifyWriteWatch(const InotifyWriteWatch&) = delete;
  InotifyWriteWatch& operator=(const InotifyWriteWatch&) = delete;

  bool NeedsReopen() override { return wd_ < 0 || renamed_; }

  void ReaderOpened() override {
    // A new watch, whose events begin after the reader's own open: every open and close it
    // reports is another program's. Whoever opened the file before it is not seen: the grace.
    if (wd_ >= 0) inotify_rm_watch(fd_, wd_);
    renamed_ = false;
    wd_ = inotify_add_watch(fd_, path_.c_str(), kEvents);
    opens_ = 0;
    Distrust();
  }

  bool BeginQuietRead() override {
    Drain(Phase::kBetween);
    arrived_ = first_opens_ != first_opens_at_begin_;
    first_opens_at_begin_ = first_opens_;
    // Two closes reported as one leave the count too high; once nothing has opened or closed
    // the file for the grace, nobody has it open.
    if (opens_ > 0 && clock_.Steady() - last_open_or_close_ >= kWriteWatchGrace) opens_ = 0;
    quiet_ = wd_ >= 0 && !renamed_ && opens_ == 0 && Believed();
    disturbed_ = false;
    return quiet_;
  }

  bool StayedQuiet() override {
    Drain(Phase::kReading);
    return quiet_ && !disturbed_ && Believed();
  }

  bool QuietNow() override {
    Drain(Phase::kReadersWrites);  // the reader's writes of earlier reads may be among them
    quiet_ = wd_ >= 0 && !renamed_ && opens_ == 0 && Believed();
    disturbed_ = false;
    return quiet_;
  }

  bool WriterArrived() override { return arrived_ && Believed(); }

  void EndPass() override { Drain(Phase::kReadersWrites); }

 private:
  enum class Phase {
    kBetween,        // from the end of one pass to the reads of the next: others only
    kReading,        // during the reads: any open or write is a disturbance
    kReadersWrites,  // after the reads: the writes are the reader's own
  };

  bool Believed() const { return clock_.Steady() >= believed_from_; }
  void Distrust() { believed_from_ = clock_.Steady() + kWriteWatchGrace; }

  void Drain(Phase phase) {
    ReadInotifyEvents(fd_, [&](const inotify_event& event, std::string_view name) {
      if (event.wd == directory_wd_) {
        if (name == name_) renamed_ = true;  // a file moved into place or created under the name
        return;
      }
      Take(event, phase);
    });
  }

  void Take(const inotify_event& event, Phase phase) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      // Opens may have been lost: who has the file open is unknown until the grace has passed.
      opens_ = 0;
      disturbed_ = true;
      Distrust();
      return;
    }
    if (event.wd != wd_) return;  // left over from an earlier watch
    if ((event.mask & IN_IGNORED) != 0) {
      wd_ = -1;
      disturbed_ = true;
      return;
    }
    if ((event.mask & (IN_MOVE_SELF | IN_DELETE_SELF)) != 0) {
      renamed_ = true;  // the file has left its name
      disturbed_ = true;
    }
    if ((event.mask & IN_OPEN) != 0) {
      // Only an open of a file that nobody had open is a write worth waiting for: with a count
      // left too high (two closes reported as one), a pass would wait for a close that came.
      if (opens_++ == 0) ++first_opens_;
      last_open_or_close_ = clock_.Steady();
      if (phase == Phase::kReading) disturbed_ = true;
    }
    if ((event.mask & IN_MODIFY) != 0) {
      if (phase == Phase::kReading) disturbed_ = true;
      // Outside the reader's own writes, a write comes from a program seen opening the file;
      // any other writer opened it before the watch could see it.
      if (phase == Phase::kBetween && opens_ == 0) Distrust();
    }
    if ((event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0) {
      last_open_or_close_ = clock_.Steady();
      // A close without an open: two opens came as one event, so one of them went unseen.
      if (opens_ == 0) {
        Distrust();
      } else {
        --opens_;
      }
    }
  }

  int fd_;
  std::string path_;
  std::string name_;  // the file's name in its directory
  Clock& clock_;
  int directory_wd_;
  int wd_ = -1;            // the watch on the file, made when the reader opens it
  bool renamed_ = false;   // another file may be under the name since the reader opened it
  int opens_ = 0;          // other programs' opens seen minus their closes seen
  bool quiet_ = false;     // the answer of the last BeginQuietRead
  bool arrived_ = false;  // another program opened the file, nobody else having it open, since
                         // the pass before
  uint64_t first_opens_ = 0;  // such opens seen, ever
  uint64_t first_opens_at_begin_ = 0;  // first_opens_ at the last BeginQuietRead
  bool disturbed_ = false; // an open or write seen since BeginQuietRead
  std::chrono::nanoseconds believed_from_{};
  std::chrono::nanoseconds last_open_or_close_{};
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
  if (directory_wd < 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<InotifyWriteWatch>(fd, directory_wd, path, name, clock);
}

}  // namespace platform
