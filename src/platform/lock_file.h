// Advisory locks in a lock file: how programs that share a directory agree on who holds what.
//
// A lock file offers independent locks at positions 0 to kLockPositions - 1; what a position
// stands for is the caller's business. The locks are advisory: they hold off only programs that
// ask for them, and no byte of the file is ever written.
//
// Contract for every system's implementation:
//  - A lock belongs to the LockFile object that took it, not to the process or the thread: two
//    LockFile objects on the same file exclude each other, whether they live in one process or in
//    two.
//  - A lock is released by Unlock, when its LockFile goes, and by the system when the process
//    ends in any way (an exit, a crash, SIGKILL): a lock never outlives its holder, so a lock
//    that nobody holds means that nobody is there.
//  - Nothing here blocks, but Lock, for at most its bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"

namespace platform {

inline constexpr uint32_t kLockPositions = 1024;

class LockFile {
 public:
  // Opens the lock file `path` for locking, creating it (empty) when it is missing. Never through
  // a symbolic link and never blocking; anything but a regular file under the name is refused
  // with kDosAccessDenied. Returns a DOS error number (dos_error.h), 0 on success with *file set.
  static int Open(const std::string& path, std::unique_ptr<LockFile>* file);

  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Takes the lock at `position` (REQUIRES: below kLockPositions) when no other LockFile holds
  // it; true then, and also when this object holds it already. False when another holds it.
  bool TryLock(uint32_t position);
  // TryLock, tried again every few milliseconds until it succeeds or `bound` has passed on
  // `clock`, which also sleeps the pauses.
  bool Lock(uint32_t position, std::chrono::milliseconds bound, Clock& clock = RealClock());
  // Whether another LockFile holds the lock at `position` at this moment (a lock of this object's
  // own is not another's). Takes nothing.
  bool HeldByOther(uint32_t position);
  // Releases this object's lock at `position`, if it holds it.
  void Unlock(uint32_t position);
  // Whether the name path() still leads to the very file this object has open. False when the
  // file was removed or renamed, or another file (or anything else) was put under the name, and
  // when the name cannot be looked at: this object's locks then hold off only programs that
  // opened the file before that. Cheap enough to ask once a second.
  bool UnderItsName();

  const std::string& path() const { return path_; }

 private:
  LockFile(std::string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}

  std::string path_;
  intptr_t handle_;  // the system's handle of the open file
};

}  // namespace platform
