// The text-file reader on Windows.
#include "platform/dos_error.h"
#include "platform/text_file.h"
#include "platform/windows_api.h"

namespace platform {

// Opens the path first and judges the open handle, then reads blocks until the end of the file or
// until more than `limit` bytes are held; a failure at any step drops what was read.
int ReadTextFile(const std::string& path, size_t limit, std::string* contents) {
  contents->clear();
  if (path.empty()) return kDosFileNotFound;
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder open, to be refused below like a device or a pipe.
  HANDLE file =
      CreateFileW(WindowsPath(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return DosErrorFromWindows(GetLastError());
  int code = kDosOk;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK) {
    code = kDosAccessDenied;
  } else if (GetFileInformationByHandle(file, &info) == 0) {
    // The error is taken before CloseHandle, which may overwrite it.
    code = DosErrorFromWindows(GetLastError());
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    code = kDosAccessDenied;
  } else {
    char buffer[4096];
    // Exactly `limit` bytes still allow another read, which tells a full file from a longer one:
    // with a limit of 4096, a 10000-byte file gives 8192 bytes after two reads, cut to 4097.
    while (contents->size() <= limit) {
      DWORD got = 0;
      if (ReadFile(file, buffer, sizeof buffer, &got, nullptr) == 0) {
        code = DosErrorFromWindows(GetLastError());
        break;
      }
      if (got == 0) break;
      contents->append(buffer, got);
    }
    if (contents->size() > limit + 1) contents->resize(limit + 1);
  }
  CloseHandle(file);
  if (code != kDosOk) contents->clear();
  return code;
}

}  // namespace platform
