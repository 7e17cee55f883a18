// The real disk on Windows. Host files are opened for reading and writing with reading and
// writing shared with every other process (the Windows form of deny-none), and only when they are
// ordinary files on a disk (disk.h): never through a symbolic link or junction, never a folder, a
// device (CON, NUL, a COM port) or a pipe. Opening a file on Windows never waits for another
// program.
#include "platform/disk.h"
#include "platform/dos_error.h"
#include "platform/windows_api.h"

namespace platform {
namespace {

// Not FILE_SHARE_DELETE: while a host file is open here, nobody can remove or rename it or put
// another file under its name, so the default Disk::UnderName (always true) holds.
constexpr DWORD kShareWithEveryone = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The largest piece one ReadFile or WriteFile is asked for.
constexpr size_t kLargestPiece = 1u << 30;

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

enum class Kind { kOrdinary, kOther, kUnknown };

// What the opened `file` is: an ordinary file on a disk, with `max_links` names at most, or
// something else (a folder, a link or other reparse point, a device, a pipe, a second name of a
// file). Decided on the handle itself, so nothing can be swapped in between; the same look
// stores the file's names and length in *facts.
Kind KindOf(HANDLE file, DWORD max_links, FileFacts* facts) {
  if (GetFileType(file) != FILE_TYPE_DISK) return Kind::kOther;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file, &info) == 0) return Kind::kUnknown;
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return Kind::kOther;
  facts->names = info.nNumberOfLinks;
  facts->bytes = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return info.nNumberOfLinks > max_links ? Kind::kOther : Kind::kOrdinary;
}

// FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of what it points to, so that KindOf
// sees it; FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, to be refused like the rest
// instead of answering "access denied".
HANDLE OpenName(const std::string& path, DWORD disposition) {
  return CreateFileW(
      WindowsPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareWithEveryone, nullptr,
      disposition,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

class WindowsDisk final : public Disk {
 public:
  using Disk::Open;
  int Open(const std::string& path, int* handle, FileFacts* facts) override {
    if (path.empty()) return kDosFileNotFound;
    HANDLE file = OpenName(path, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return DosErrorFromWindows(GetLastError());
    const Kind kind = KindOf(file, MAXDWORD, facts);
    if (kind != Kind::kOrdinary) {
      const DWORD error = GetLastError();
      CloseHandle(file);
      // Anything but an ordinary file: as if it were missing.
      return kind == Kind::kOther ? kDosFileNotFound : DosErrorFromWindows(error);
    }
    *handle = HandleNumber(file);
    return kDosOk;
  }

  int Create(const std::string& path, int* handle) override {
    if (path.empty()) return kDosFileNotFound;
    // What stands under the name is opened and looked at before anything is emptied; only a
    // name under which nothing stands at all is created (CREATE_NEW), so no link, not even a
    // dangling one, is ever followed or replaced. Should the name appear in between, look again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      HANDLE file = OpenName(path, OPEN_EXISTING);
      if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
        file = OpenName(path, CREATE_NEW);
        if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
      }
      if (file == INVALID_HANDLE_VALUE) return DosErrorFromWindows(GetLastError());
      // A second name for the file (a hard link) would let the emptying reach a file elsewhere.
      FileFacts facts;
      const Kind kind = KindOf(file, 1, &facts);
      if (kind != Kind::kOrdinary) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return kind == Kind::kOther ? kDosAccessDenied : DosErrorFromWindows(error);
      }
      if (SetEndOfFile(file) == 0) {  // the position is 0 after the open: this empties the file
        const DWORD error = GetLastError();
        CloseHandle(file);
        return DosErrorFromWindows(error);
      }
      *handle = HandleNumber(file);
      return kDosOk;
    }
    return kDosAccessDenied;  // something keeps appearing and going under the name
  }

  int ReadAt(int handle, uint64_t offset, void* data, size_t size) override {
    auto* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
      const size_t piece = size - done < kLargestPiece ? size - done : kLargestPiece;
      OVERLAPPED at = At(offset + done);
      DWORD n = 0;
      if (ReadFile(HandleFromNumber(handle), bytes + done, static_cast<DWORD>(piece), &n, &at) ==
          0) {
        return DosErrorFromWindows(GetLastError());  // ERROR_HANDLE_EOF: read past the end
      }
      if (n == 0) return kDosReadPastEnd;
      done += n;
    }
    return kDosOk;
  }

  int ReadUpTo(int handle, uint64_t offset, void* data, size_t size, size_t* read) override {
    *read = 0;
    const size_t piece = size < kLargestPiece ? size : kLargestPiece;
    OVERLAPPED at = At(offset);
    DWORD n = 0;
    if (ReadFile(HandleFromNumber(handle), data, static_cast<DWORD>(piece), &n, &at) == 0) {
      const DWORD error = GetLastError();
      return error == ERROR_HANDLE_EOF ? kDosOk
                                       : DosErrorFromWindows(error);  // at or behind the end
    }
    *read = n;
    return kDosOk;
  }

  int WriteAt(int handle, uint64_t offset, const void* data, size_t size) override {
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
      const size_t piece = size - done < kLargestPiece ? size - done : kLargestPiece;
      OVERLAPPED at = At(offset + done);
      DWORD n = 0;
      if (WriteFile(HandleFromNumber(handle), bytes + done, static_cast<DWORD>(piece), &n, &at) ==
          0) {
        return DosErrorFromWindows(GetLastError());
      }
      if (n == 0) return kDosShortWrite;
      done += n;
    }
    return kDosOk;
  }

  int Size(int handle, uint64_t* bytes) override {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(HandleFromNumber(handle), &size) == 0) {
      return DosErrorFromWindows(GetLastError());
    }
    *bytes = static_cast<uint64_t>(size.QuadPart);
    return kDosOk;
  }

  int Close(int handle) override {
    if (CloseHandle(HandleFromNumber(handle)) == 0) return DosErrorFromWindows(GetLastError());
    return kDosOk;
  }
};

}  // namespace

Disk& RealDisk() {
  static WindowsDisk disk;
  return disk;
}

}  // namespace platform
