#include "lifecycle/node_lock.h"

#include <algorithm>
#include <utility>

#include "platform/dos_error.h"

namespace lifecycle {

Step<std::unique_ptr<platform::LockFile>> TakeChoosingLock(
    const std::string& work_path, const platform::Files& files,
    const std::function<bool()>& stop_requested, platform::Console& err,
    std::chrono::milliseconds bound) {
  std::unique_ptr<platform::LockFile> locks;
  const std::string path = work_path + kNodeLockFile;
  if (const int code = platform::LockFile::Open(path, &locks); code != 0)
    files.Fail(code, "open", path);
  // In short waits, so that a stop is honoured at once.
  constexpr std::chrono::milliseconds kStep{100};
  platform::Clock& clock = files.clock();
  const std::chrono::nanoseconds give_up = clock.Steady() + bound;
  while (!locks->Lock(kChoosingLock, std::min(kStep, bound), clock)) {
    if (stop_requested && stop_requested()) return Ended{kExitOrderly};
    if (clock.Steady() >= give_up) {
      err.WriteLine("Error: Another program has held " + path + " for " +
                    std::to_string(bound.count() / 1000) + " seconds!");
      err.WriteLine("Start VELDRA again once the other dealer is logged on.");
      return Ended{kExitNoNode};
    }
  }
  return locks;
}

NodeLockState KeepNodeLock(std::unique_ptr<platform::LockFile>* locks, uint8_t node,
                           int* open_error) {
  if ((*locks)->UnderItsName()) return NodeLockState::kKept;
  std::unique_ptr<platform::LockFile> named;
  if (const int code = platform::LockFile::Open((*locks)->path(), &named); code != 0) {
    // No folder under the name any more (the open creates a missing file): no start can take a
    // lock there either, and the host's files, gone with it, end the run in their own way.
    if (code == platform::kDosFileNotFound || code == platform::kDosPathNotFound)
      return NodeLockState::kKept;
    if (open_error != nullptr) *open_error = code;
    return NodeLockState::kUnopenable;
  }
  if (!named->TryLock(node)) return NodeLockState::kLost;
  *locks = std::move(named);
  return NodeLockState::kTakenAgain;
}

}  // namespace lifecycle
