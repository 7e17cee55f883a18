// The host side's system calls on Windows: host files shared for reading and writing with every
// other process, as the host itself opens them.
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "host_system.h"
#include "host_windows.h"

namespace kav {
namespace {

// Takes the code from the thread's last error, so it must be called straight after the failing
// call, before another system call can overwrite it.
[[noreturn]] void Throw(const std::string& what, const std::string& file) {
  throw std::runtime_error(what + " " + file + ": Windows error " + std::to_string(GetLastError()));
}

HANDLE Handle(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// Splits a file position into the two 32-bit halves that Windows takes: 0x100000005 gives Offset 5
// and OffsetHigh 1. The offset is widened to 64 bits first, since shifting a 32-bit size_t by 32
// is undefined.
OVERLAPPED At(size_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return at;
}

}  // namespace

SystemFile::SystemFile(const std::string& path, bool create, Sharing) : path_(path) {
  // The share flags let other processes read, write, rename or delete the file while it is open
  // here. OPEN_ALWAYS makes a missing file but keeps what an existing one holds.
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Throw("cannot open", path);
  handle_ = reinterpret_cast<intptr_t>(file);
}

SystemFile::~SystemFile() {
  CloseHandle(Handle(handle_));
}  // closing also releases a lock

size_t SystemFile::Size() const {
  LARGE_INTEGER size{};
  if (GetFileSizeEx(Handle(handle_), &size) == 0) Throw("cannot stat", path_);
  return static_cast<size_t>(size.QuadPart);
}

// Returns fewer bytes than asked only at the end of the file: 4 bytes wanted at offset 8 of a
// 10-byte file give 2, then the look at offset 10 ends the loop.
size_t SystemFile::Read(size_t offset, uint8_t* data, size_t size) const {
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at = At(offset + done);
    DWORD n = 0;
    if (ReadFile(Handle(handle_), data + done, static_cast<DWORD>(size - done), &n, &at) == 0) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      Throw("cannot read", path_);
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

void SystemFile::Write(size_t offset, const uint8_t* data, size_t size) const {
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at = At(offset + done);
    DWORD n = 0;
    // A write that reports success but moves nothing counts as a failure, or the loop would never
    // end.
    if (WriteFile(Handle(handle_), data + done, static_cast<DWORD>(size - done), &n, &at) == 0 ||
        n == 0) {
      Throw("cannot write", path_);
    }
    done += n;
  }
}

void SystemFile::Truncate() const {
  LARGE_INTEGER zero{};
  // SetEndOfFile cuts at the file pointer, so the pointer goes to the start first.
  if (SetFilePointerEx(Handle(handle_), zero, nullptr, FILE_BEGIN) == 0 ||
      SetEndOfFile(Handle(handle_)) == 0) {
    Throw("cannot truncate", path_);
  }
}

void SystemFile::LockExclusive() const {
  // A zeroed OVERLAPPED starts the range at byte 0. The range may reach past the end, so an empty
  // file can be locked too.
  OVERLAPPED whole{};
  if (LockFileEx(Handle(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) == 0) {
    Throw("cannot lock", path_);
  }
}

bool SystemFile::TryLockExclusive() const {
  OVERLAPPED whole{};
  if (LockFileEx(Handle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                 MAXDWORD, &whole) != 0) {
    return true;
  }
  // Only a lock held by another gives false; other failures throw, so a caller that retries does
  // not spin on a real error.
  if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING) return false;
  Throw("cannot lock", path_);
}

bool MakeNonFileEntry(const std::string& path) {
  return CreateDirectoryW(Wide(path).c_str(), nullptr) != 0;
}

bool MakeSymbolicLink(const std::string& target, const std::string& link) {
  // Some Windows versions (and Wine) report success without making the link: look.
  CreateSymbolicLinkW(Wide(link).c_str(), Wide(target).c_str(),
                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // The attributes are the link's own, not its target's, so a link to nothing still counts as
  // made.
  const DWORD attributes = GetFileAttributesW(Wide(link).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool PathExists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string MakeTempDirectory() {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = "kavhost-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(counter.fetch_add(1)) + "-" +
                             std::to_string(GetTickCount64() % 100000);
    const std::filesystem::path dir = base / name;
    // The creation itself is the test for a free name, so two processes cannot both get one
    // directory. Only a name already taken leads to another try; the result is UTF-8 and ends in
    // "/", ready for a file name.
    if (CreateDirectoryW(dir.wstring().c_str(), nullptr) != 0) {
      const std::u8string utf8 = dir.generic_u8string();
      return std::string(utf8.begin(), utf8.end()) + "/";
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) Throw("cannot make", dir.string());
  }
  Throw("cannot make", (base / "kavhost-*").string());
}

}  // namespace kav
