#include <poll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "platform/waiter.h"

namespace platform {
namespace {

// The watched file itself is watched for writes. Not IN_CLOSE_WRITE: every reader of the host's
// files opens them for reading and writing (the dealer itself on every pass, to read its change
// flag), so closing one says nothing, and it would wake the loop at once on every pass.
constexpr uint32_t kFileEvents = IN_MODIFY;
// The directory is watched only for a file moved into place or created, which may be a new file
// under the watched name. Not for writes: every write to any file of a watched directory costs
// its writer a notification, and the dealer's own group sends write to hundreds of files.
constexpr uint32_t kDirectoryEvents = IN_MOVED_TO | IN_CREATE;

timespec ToTimespec(std::chrono::nanoseconds d) {
  if (d < std::chrono::nanoseconds::zero()) d = std::chrono::nanoseconds::zero();
  return timespec{static_cast<time_t>(d.count() / 1'000'000'000),
                  static_cast<long>(d.count() % 1'000'000'000)};
}

// Filesystems whose every change inotify reports, whoever makes it: all local ones.
bool IsLocalFilesystem(long type) {
  switch (static_cast<unsigned long>(type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0x3153464A:  // jfs
    case 0x52654973:  // reiserfs
    case 0x4D44:      // msdos, vfat
    case 0x2011BAB0:  // exfat
    case 0x7366746E:  // ntfs3
      return true;
    default:
      return false;
  }
}

}  // namespace

std::chrono::nanoseconds WatchedWaitBound(const std::string& directory) {
  struct statfs info {};
  if (statfs(directory.empty() ? "." : directory.c_str(), &info) == 0 &&
      IsLocalFilesystem(static_cast<long>(info.f_type))) {
    return kWatchedWaitBound;
  }
  return kWaitBound;
}

std::unique_ptr<Waiter> MakeWaiter(Clock& clock, const std::string& directory,
                                   std::string watched_name, const Keyboard& keyboard,
                                   const StopSignals& stop) {
  return std::make_unique<PollWaiter>(clock, directory, std::move(watched_name), keyboard,
                                      stop.WakeHandle(), kWaitBound, WatchedWaitBound(directory));
}

PollWaiter::PollWaiter(Clock& clock, const std::string& directory, std::string watched_name,
                       const Keyboard& keyboard, int signal_fd, std::chrono::nanoseconds bound,
                       std::optional<std::chrono::nanoseconds> watched_bound)
    : clock_(clock),
      watched_name_(std::move(watched_name)),
      keyboard_(keyboard),
      signal_fd_(signal_fd),
      bound_(bound) {
  inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ < 0) return;
  directory_ = directory.empty() ? "./" : directory;
  if (directory_.back() != '/') directory_ += '/';
  if (inotify_add_watch(inotify_fd_, directory_.c_str(), kDirectoryEvents) < 0) {
    close(inotify_fd_);
    inotify_fd_ = -1;
    return;
  }
  WatchFile();
  if (watched_bound) bound_ = *watched_bound;
}

void PollWaiter::WatchFile() {
  const int wd = inotify_add_watch(inotify_fd_, (directory_ + watched_name_).c_str(),
                                   kFileEvents | IN_DONT_FOLLOW);
  // A watch on a file that is no longer under the name would only wake the loop for nothing.
  if (file_wd_ >= 0 && wd != file_wd_) inotify_rm_watch(inotify_fd_, file_wd_);
  file_wd_ = wd;
}

PollWaiter::~PollWaiter() {
  if (inotify_fd_ >= 0) close(inotify_fd_);
}

bool PollWaiter::DrainEvents() {
  bool concerned = false;
  alignas(inotify_event) std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t n = read(inotify_fd_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const auto size = static_cast<size_t>(n);
    size_t at = 0;
    while (at + sizeof(inotify_event) <= size) {
      inotify_event event{};
      std::memcpy(&event, buffer.data() + at, sizeof event);
      const size_t name_at = at + sizeof(inotify_event);
      std::string_view name(buffer.data() + name_at, event.len <= size - name_at ? event.len : 0);
      name = name.substr(0, name.find('\0'));
      // A lost queue may have held the change we wait for.
      if ((event.mask & IN_Q_OVERFLOW) != 0) concerned = true;
      if (event.wd == file_wd_ && (event.mask & kFileEvents) != 0) concerned = true;
      // The file gone (removed, or its directory): worth a look, and no change is seen any more
      // until a file comes under the name.
      if (event.wd == file_wd_ && (event.mask & IN_IGNORED) != 0) {
        file_wd_ = -1;
        concerned = true;
      }
      // A new file under the watched name: it is watched from now on, and counts as a change.
      if (event.wd != file_wd_ && name == watched_name_) {
        WatchFile();
        concerned = true;
      }
      at = name_at + event.len;
    }
    // A read that left room for the largest event has taken all there was.
    if (size + sizeof(inotify_event) + NAME_MAX + 1 <= buffer.size()) break;
  }
  return concerned;
}

WakeReason PollWaiter::Wait() {
  return WaitForEventOrSecond(clock_, bound_, [this](std::chrono::nanoseconds left) {
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    int signal_at = -1, key_at = -1, change_at = -1;
    if (signal_fd_ >= 0) {
      signal_at = static_cast<int>(count);
      fds[count++] = pollfd{signal_fd_, POLLIN, 0};
    }
    if (const int key_fd = keyboard_.WakeHandle(); key_fd >= 0) {
      key_at = static_cast<int>(count);
      fds[count++] = pollfd{key_fd, POLLIN, 0};
    }
    if (inotify_fd_ >= 0) {
      change_at = static_cast<int>(count);
      fds[count++] = pollfd{inotify_fd_, POLLIN, 0};
    }

    const timespec timeout = ToTimespec(left);
    const int ready = ppoll(fds.data(), count, &timeout, nullptr);
    if (ready < 0) {
      if (errno == EINTR) return SystemWake{SystemWake::Kind::kNothing};  // a signal's byte waits
      return SystemWake{SystemWake::Kind::kFailed};
    }
    if (ready == 0) return SystemWake{SystemWake::Kind::kTimedOut};

    auto fired = [&](int at) { return at >= 0 && fds[static_cast<size_t>(at)].revents != 0; };
    if (fired(signal_at)) {
      char bytes[64];
      while (read(signal_fd_, bytes, sizeof bytes) > 0) {
      }
      return SystemWake{SystemWake::Kind::kEvent, WakeReason::kSignal};
    }
    if (fired(key_at)) return SystemWake{SystemWake::Kind::kEvent, WakeReason::kKey};
    if (fired(change_at) && DrainEvents()) {
      return SystemWake{SystemWake::Kind::kEvent, WakeReason::kChangeIndex};
    }
    return SystemWake{SystemWake::Kind::kNothing};
  });
}

}  // namespace platform
