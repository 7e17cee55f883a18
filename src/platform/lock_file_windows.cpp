// Locks as byte-range locks (LockFileEx) on the lock file: they belong to the handle, so two
// opens exclude each other even within one process, and the system drops them when the handle is
// closed, which it is for a process that ends in any way. Windows refuses a second lock of the
// same byte even to its holder, so each LockFile's own locks are remembered here.
#include <bitset>
#include <map>
#include <mutex>

#include "platform/dos_error.h"
#include "platform/lock_file.h"
#include "platform/windows_api.h"

namespace platform {
namespace {

using Held = std::bitset<kLockPositions>;

std::mutex held_mutex;
std::map<intptr_t, Held>& HeldByHandle() {
  static std::map<intptr_t, Held> held;
  return held;
}

HANDLE Handle(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

OVERLAPPED At(uint32_t position) {
  OVERLAPPED at{};
  at.Offset = position;
  return at;
}

bool LockByte(intptr_t handle, uint32_t position) {
  OVERLAPPED at = At(position);
  return LockFileEx(Handle(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &at) != 0;
}

void UnlockByte(intptr_t handle, uint32_t position) {
  OVERLAPPED at = At(position);
  UnlockFileEx(Handle(handle), 0, 1, 0, &at);
}

}  // namespace

int LockFile::Open(const std::string& path, std::unique_ptr<LockFile>* file) {
  if (path.empty()) return kDosFileNotFound;
  // OPEN_ALWAYS creates a missing file; FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, to be
  // refused below, and FILE_FLAG_BACKUP_SEMANTICS lets a folder open, to be refused as well.
  HANDLE handle = CreateFileW(
      WindowsPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return DosErrorFromWindows(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &info) == 0 ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(handle);
    return kDosAccessDenied;
  }
  const auto number = reinterpret_cast<intptr_t>(handle);
  {
    const std::lock_guard<std::mutex> lock(held_mutex);
    HeldByHandle()[number].reset();
  }
  file->reset(new LockFile(path, number));
  return kDosOk;
}

LockFile::~LockFile() {
  {
    const std::lock_guard<std::mutex> lock(held_mutex);
    HeldByHandle().erase(handle_);
  }
  CloseHandle(Handle(handle_));  // releases every lock of the handle
}

bool LockFile::TryLock(uint32_t position) {
  const std::lock_guard<std::mutex> lock(held_mutex);
  Held& held = HeldByHandle()[handle_];
  if (held.test(position)) return true;
  if (!LockByte(handle_, position)) return false;
  held.set(position);
  return true;
}

// Windows cannot ask whether a byte is locked without trying: the byte is locked and at once
// unlocked again when it was free, so that it is never kept.
bool LockFile::HeldByOther(uint32_t position) {
  const std::lock_guard<std::mutex> lock(held_mutex);
  if (HeldByHandle()[handle_].test(position)) return false;
  if (!LockByte(handle_, position)) return true;
  UnlockByte(handle_, position);
  return false;
}

void LockFile::Unlock(uint32_t position) {
  const std::lock_guard<std::mutex> lock(held_mutex);
  Held& held = HeldByHandle()[handle_];
  if (!held.test(position)) return;
  UnlockByte(handle_, position);
  held.reset(position);
}

// The system keeps an open lock file from being removed or renamed (it is not opened for
// sharing deletion), so this is false only in the rare cases it lets through; it is asked all
// the same, by comparing the file under the name with the open one.
bool LockFile::UnderItsName() {
  HANDLE named = CreateFileW(
      WindowsPath(path_).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION named_info{};
  BY_HANDLE_FILE_INFORMATION open_info{};
  const bool both = GetFileInformationByHandle(named, &named_info) != 0 &&
                    GetFileInformationByHandle(Handle(handle_), &open_info) != 0;
  CloseHandle(named);
  return both && named_info.dwVolumeSerialNumber == open_info.dwVolumeSerialNumber &&
         named_info.nFileIndexHigh == open_info.nFileIndexHigh &&
         named_info.nFileIndexLow == open_info.nFileIndexLow;
}

}  // namespace platform
