// Reading an inotify queue, for the POSIX system files that watch files (waiter, write watch).
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

namespace platform {

// Reads every event queued on the non-blocking inotify descriptor `fd` and hands each to
// `take(event, name)`, in the order queued; `name` is the entry's name for an event of a watched
// directory, empty otherwise. Returns when the queue is empty.
template <typename Take>
void ReadInotifyEvents(int fd, Take take) {
  alignas(inotify_event) std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    const auto size = static_cast<size_t>(n);
    size_t at = 0;
    while (at + sizeof(inotify_event) <= size) {
      inotify_event event{};
      std::memcpy(&event, buffer.data() + at, sizeof event);
      const size_t name_at = at + sizeof(inotify_event);
      std::string_view name(buffer.data() + name_at, event.len <= size - name_at ? event.len : 0);
      take(event, name.substr(0, name.find('\0')));
      at = name_at + event.len;
    }
    // A read that left room for the largest event has taken all there was.
    if (size + sizeof(inotify_event) + NAME_MAX + 1 <= buffer.size()) return;
  }
}

}  // namespace platform
