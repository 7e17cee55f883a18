// The real disk on Windows. Host files are opened for reading and writing with reading and
// writing shared with every other process (the Windows form of deny-none), only when they are
// ordinary files on a disk: never through a link or junction, never a folder, a device (CON,
// NUL, a COM port) or a pipe.
#include "platform/disk.h"
#include "platform/dos_error.h"
#include "platform/windows_api.h"

namespace platform {
namespace {

constexpr DWORD kShareWithEveryone = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The largest piece one ReadFile or WriteFile is asked for.
constexpr size_t kLargestPiece = 1u << 30;

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Keeps `file` when it is an ordinary file on a disk; otherwise closes it and says why not.
int AcceptOrdinaryFile(HANDLE file) {
  int code = kDosOk;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK) {
    code = kDosAccessDenied;
  } else if (GetFileInformationByHandle(file, &info) == 0) {
    code = DosErrorFromWindows(GetLastError());
  } else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
             0) {
    code = kDosAccessDenied;
  }
  if (code != kDosOk) CloseHandle(file);
  return code;
}

int OpenWith(const std::string& path, DWORD disposition, int* handle) {
  if (path.empty()) return kDosFileNotFound;
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of what it points to, so that
  // AcceptOrdinaryFile sees it and refuses it.
  HANDLE file = CreateFileW(WindowsPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            kShareWithEveryone, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return DosErrorFromWindows(GetLastError());
  const int code = AcceptOrdinaryFile(file);
  if (code != kDosOk) return code;
  *handle = HandleNumber(file);
  return kDosOk;
}

class WindowsDisk final : public Disk {
 public:
  int Open(const std::string& path, int* handle) override {
    return OpenWith(path, OPEN_EXISTING, handle);
  }

  int Create(const std::string& path, int* handle) override {
    return OpenWith(path, CREATE_ALWAYS, handle);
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
