// The node locks: which dealer holds which node of a work directory, and who is choosing one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lifecycle/exit_codes.h"
#include "platform/console.h"
#include "platform/lock_file.h"
#include "platform/record_file.h"

namespace lifecycle {

// The lock file in the work directory: position n (1 to 255) is held by the dealer logged on
// at node n for as long as it runs; kChoosingLock by the dealer that is choosing and claiming
// a node, so that two dealers started at once never take the same one.
inline constexpr const char* kNodeLockFile = "VELDRA.LCK";
inline constexpr uint32_t kChoosingLock = 256;
// How long a dealer waits for another one to finish choosing its node.
inline constexpr std::chrono::milliseconds kChoosingLockBound{10000};

// Opens the work path's kNodeLockFile (fatal when it cannot be opened) and takes kChoosingLock,
// waiting up to `bound` (on the files' clock) while another dealer holds it. Gives the lock file,
// or ends: a stop was requested meanwhile (kExitOrderly), or another held the lock all that time,
// said on `err` (kExitNoNode).
Step<std::unique_ptr<platform::LockFile>> TakeChoosingLock(
    const std::string& work_path, const platform::Files& files,
    const std::function<bool()>& stop_requested, platform::Console& err,
    std::chrono::milliseconds bound = kChoosingLockBound);

enum class NodeLockState {
  kKept,        // the lock is where it was
  kTakenAgain,  // the file had gone from its name; the lock is now in the one under it
  kLost,        // the file had gone, and another dealer holds the node in the one under it
  kUnopenable,  // the file had gone, and the one under the name cannot be opened here
};

// For the running dealer. REQUIRES: *locks holds `node`'s lock. When *locks is no longer the
// file under its name (it was removed or replaced, so a start would not see the lock), opens
// the file under the name (creating it, as LockFile::Open does) and takes the node's lock
// there: *locks is then that file (the old one is closed). When the name cannot be opened (the
// file is another user's, say) nothing changes, the DOS error goes to *open_error (when given)
// and the answer is kUnopenable: the lock then holds off no start, so the dealer must end. When
// the folder itself is gone (file or path not found) the answer is kKept: no start can take a
// lock there either.
NodeLockState KeepNodeLock(std::unique_ptr<platform::LockFile>* locks, uint8_t node,
                           int* open_error = nullptr);

}  // namespace lifecycle
