// FdSink on Windows: writes that never wait for a slow or stalled reader, and lines that all
// arrive, in order, before the process ends.
//
// Windows has no write that takes only what a pipe has room for, and a console stops taking
// output while its owner selects text in it. So for pipes and consoles a writer thread of the
// sink's own does the waiting: an offer is queued and returns at once, and the thread writes the
// queue out in order. As on POSIX, where a pipe holds what its reader has not read yet, a reader
// may fall behind by kBacklog bytes; an offer beyond that is dropped whole (the caller says so).
// Before the process ends, by a return from main, exit(), a fatal error's report or a crash, the
// queue is written out for as long as the reader goes on taking it; once he has taken nothing for
// kStalledAtEnd the rest is dropped, and standard error says so if it takes the line within
// kNoticeAtEnd. Files on a disk never stall and are written at once.
#include <io.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fatal.h"
#include "platform/terminal.h"
#include "platform/windows_api.h"

namespace platform {
namespace {

// How far a reader may fall behind: what a Linux pipe holds unread.
constexpr size_t kBacklog = 64 * 1024;
// The writer writes and reports its progress in pieces of this size.
constexpr size_t kPiece = 4096;
// Before a line of another output (standard error), the queue is waited for until the reader has
// taken nothing for this long.
constexpr std::chrono::milliseconds kStalledMeanwhile{2000};
// At the end, the queue is given up once the reader has taken nothing for this long: a stop is
// not held up by a reader who has stopped reading.
constexpr std::chrono::milliseconds kStalledAtEnd{500};
// The longest wait for the line on standard error that says so (it may be such a pipe too).
constexpr std::chrono::milliseconds kNoticeAtEnd{250};

HANDLE HandleOfFd(int fd) {
  const intptr_t os_handle = _get_osfhandle(fd);
  return os_handle == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(os_handle);
}

// Writes all of `bytes`, waiting as long as the output needs; false when it is gone.
bool WriteAll(HANDLE out, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD piece = bytes.size() < 65536 ? static_cast<DWORD>(bytes.size()) : 65536;
    if (WriteFile(out, bytes.data(), piece, &written, nullptr) == 0 || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// What the offering side and the writer thread share. A timed mutex, so that the end of a
// process that crashed while holding it does not wait for ever.
struct Handover {
  std::timed_mutex mutex;
  std::condition_variable_any wake;      // for the writer: bytes queued, or the end
  std::condition_variable_any progress;  // for the end: a piece written
  std::string queued;                    // offered, not yet taken by the writer
  size_t writing = 0;                    // taken by the writer, not yet written
  uint64_t pieces = 0;                   // pieces written so far
  bool gone = false;                     // the output failed: every offer is dropped
  bool done = false;                     // the sink has gone: the writer ends once idle
  bool given_up = false;                 // the end found its reader stalled: nothing waits more

  bool Idle() const { return queued.empty() && writing == 0; }
};

// Writes `line` to standard error unless that waits longer than kNoticeAtEnd; then the line is
// left to a thread of its own, which the end of the process ends.
void TellStandardError(std::string line) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  if (GetFileType(err) == FILE_TYPE_DISK) {
    WriteAll(err, line);
    return;
  }
  auto written = std::make_shared<std::promise<void>>();
  std::future<void> done = written->get_future();
  std::thread([err, line = std::move(line), written] {
    WriteAll(err, line);
    written->set_value();
  }).detach();
  done.wait_for(kNoticeAtEnd);
}

enum class Until { kMeanwhile, kEnd };

// Waits until the writer has written everything queued, for as long as it makes progress. At the
// end, a reader that has stalled is given up: what is queued is dropped, with a line on standard
// error, and later offers and waits return at once.
void WriteOut(Handover& handover, Until until) {
  const std::chrono::milliseconds stalled =
      until == Until::kEnd ? kStalledAtEnd : kStalledMeanwhile;
  std::unique_lock<std::timed_mutex> lock(handover.mutex, std::defer_lock);
  if (!lock.try_lock_for(stalled)) return;
  while (!handover.gone && !handover.given_up && !handover.Idle()) {
    const uint64_t before = handover.pieces;
    if (handover.progress.wait_for(lock, stalled, [&] {
          return handover.pieces != before || handover.gone || handover.Idle();
        })) {
      continue;
    }
    if (until == Until::kMeanwhile) return;  // the reader has stopped reading
    handover.given_up = true;
    const size_t dropped = handover.queued.size() + handover.writing;
    handover.queued.clear();
    lock.unlock();
    TellStandardError(std::to_string(dropped) +
                      " bytes of the console's last lines were dropped: " +
                      "nobody read them for " + std::to_string(kStalledAtEnd.count()) + " ms.\r\n");
    return;
  }
}

// Every threaded output of the process, for the end of the process. Never destroyed: the end's
// handlers run after static objects have gone.
std::mutex outputs_mutex;
std::vector<std::weak_ptr<Handover>>& Outputs() {
  static auto* outputs = new std::vector<std::weak_ptr<Handover>>;
  return *outputs;
}

void WriteOutEveryOutput(Until until) {
  std::vector<std::shared_ptr<Handover>> live;
  {
    std::unique_lock<std::mutex> lock(outputs_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (const std::weak_ptr<Handover>& output : Outputs()) {
      if (std::shared_ptr<Handover> handover = output.lock()) live.push_back(handover);
    }
  }
  for (const std::shared_ptr<Handover>& handover : live) WriteOut(*handover, until);
}

void WriteOutAtEnd() {
  WriteOutEveryOutput(Until::kEnd);
}

void Register(const std::shared_ptr<Handover>& handover) {
  static std::once_flag hooked;
  std::call_once(hooked, [] {
    AddExitHook(WriteOutAtEnd);  // a fatal error's report, a crash
    std::atexit(WriteOutAtEnd);  // exit() from anywhere
  });
  const std::lock_guard<std::mutex> lock(outputs_mutex);
  std::erase_if(Outputs(), [](const std::weak_ptr<Handover>& output) { return output.expired(); });
  Outputs().push_back(handover);
}

class ThreadedOutput {
 public:
  explicit ThreadedOutput(HANDLE out) : handover_(std::make_shared<Handover>()) {
    Register(handover_);
    // Detached: a thread stuck in a write to a reader that never reads must not hold up the end
    // of the process; it owns the handover with us.
    std::thread([out, handover = handover_] { Run(out, *handover); }).detach();
  }
  ~ThreadedOutput() {
    WriteOut(*handover_, Until::kEnd);
    {
      const std::lock_guard<std::timed_mutex> lock(handover_->mutex);
      handover_->done = true;
    }
    handover_->wake.notify_all();
  }
  ThreadedOutput(const ThreadedOutput&) = delete;
  ThreadedOutput& operator=(const ThreadedOutput&) = delete;

  bool Offer(std::string_view bytes) {
    {
      const std::lock_guard<std::timed_mutex> lock(handover_->mutex);
      Handover& h = *handover_;
      if (h.gone || h.given_up) return false;
      if (bytes.empty()) return h.Idle();
      const size_t behind = h.queued.size() + h.writing;
      if (behind > 0 && behind + bytes.size() > kBacklog) return false;
      h.queued.append(bytes);
    }
    handover_->wake.notify_one();
    return true;
  }

 private:
  static void Run(HANDLE out, Handover& handover) {
    std::unique_lock<std::timed_mutex> lock(handover.mutex);
    for (;;) {
      handover.wake.wait(lock, [&] { return !handover.queued.empty() || handover.done; });
      if (handover.queued.empty()) return;  // done, and nothing left to write
      std::string bytes;
      bytes.swap(handover.queued);
      handover.writing = bytes.size();
      for (size_t at = 0; at < bytes.size() && !handover.gone;) {
        const size_t piece = bytes.size() - at < kPiece ? bytes.size() - at : kPiece;
        lock.unlock();
        const bool written = WriteAll(out, std::string_view(bytes).substr(at, piece));
        lock.lock();
        at += piece;
        handover.writing = bytes.size() - at;
        ++handover.pieces;
        if (!written) {
          handover.gone = true;
          handover.queued.clear();
          handover.writing = 0;
        }
        handover.progress.notify_all();
      }
    }
  }

  std::shared_ptr<Handover> handover_;
};

}  // namespace

void WriteOutTakenOutput() {
  WriteOutEveryOutput(Until::kMeanwhile);
}

ByteSink FdSink(int fd) {
  HANDLE out = HandleOfFd(fd);
  if (out == INVALID_HANDLE_VALUE) return [](std::string_view) { return false; };
  if (GetFileType(out) == FILE_TYPE_DISK) {
    return [out](std::string_view bytes) { return WriteAll(out, bytes); };
  }
  auto output = std::make_shared<ThreadedOutput>(out);
  return [output](std::string_view bytes) { return output->Offer(bytes); };
}

}  // namespace platform
