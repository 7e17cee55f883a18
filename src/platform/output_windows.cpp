// FdSink on Windows: writes that never wait for a slow or stalled reader.
//
// Windows has no write that takes only what a pipe has room for, and a console stops taking
// output while its owner selects text in it. So for pipes and consoles a writer thread of the
// sink's own does the waiting: an offer hands the bytes over and returns at once, and while the
// thread is still writing an earlier offer, a new one is dropped whole. Files on a disk never
// stall and are written at once.
#include <io.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/terminal.h"
#include "platform/windows_api.h"

namespace platform {
namespace {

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

// What the offering side and the writer thread share.
// How long a sink that goes waits for its last offer to be written.
constexpr std::chrono::seconds kLastWrite{1};

struct Handover {
  std::mutex mutex;
  std::condition_variable wake;
  std::string bytes;  // the offer being written
  bool busy = false;  // the thread has `bytes` to write
  bool gone = false;  // the output failed: every offer is dropped
  bool done = false;  // the sink has gone: the thread ends
};

class ThreadedOutput {
 public:
  explicit ThreadedOutput(HANDLE out) : handover_(std::make_shared<Handover>()) {
    // Detached: a thread stuck in a write to a reader that never reads must not hold up the end
    // of the process; it owns the handover with us.
    std::thread([out, handover = handover_] { Run(out, *handover); }).detach();
  }
  // Gives the thread up to kLastWrite to finish what it was handed (the process may be about to
  // end, which would cut it off), then lets it go.
  ~ThreadedOutput() {
    {
      std::unique_lock<std::mutex> lock(handover_->mutex);
      handover_->wake.wait_for(lock, kLastWrite, [this] { return !handover_->busy; });
      handover_->done = true;
    }
    handover_->wake.notify_all();
  }
  ThreadedOutput(const ThreadedOutput&) = delete;
  ThreadedOutput& operator=(const ThreadedOutput&) = delete;

  bool Offer(std::string_view bytes) {
    {
      const std::lock_guard<std::mutex> lock(handover_->mutex);
      if (handover_->gone || handover_->busy) return false;
      if (bytes.empty()) return true;
      handover_->bytes.assign(bytes);
      handover_->busy = true;
    }
    handover_->wake.notify_one();
    return true;
  }

 private:
  static void Run(HANDLE out, Handover& handover) {
    std::unique_lock<std::mutex> lock(handover.mutex);
    for (;;) {
      handover.wake.wait(lock, [&] { return handover.busy || handover.done; });
      if (!handover.busy) return;  // done, and nothing left to write
      lock.unlock();
      const bool written = WriteAll(out, handover.bytes);
      lock.lock();
      handover.busy = false;
      if (!written) handover.gone = true;
      handover.wake.notify_all();  // a sink that is going waits for this
    }
  }

  std::shared_ptr<Handover> handover_;
};

}  // namespace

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
