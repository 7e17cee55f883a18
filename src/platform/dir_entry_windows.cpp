// What stands under a name, on Windows. Windows tells a file's number of names only through an
// open handle, so the entry is opened for its attributes alone: no access to its data, shared
// with everyone, never through a link, which neither blocks nor changes anything.
#include "platform/dir_entry.h"
#include "platform/windows_api.h"

namespace platform {

EntryKind EntryAt(const std::string& path) {
  HANDLE entry =
      CreateFileW(WindowsPath(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (entry == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryKind::kNone
                                                                          : EntryKind::kOther;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool regular =
      GetFileType(entry) == FILE_TYPE_DISK && GetFileInformationByHandle(entry, &info) != 0 &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      info.nNumberOfLinks == 1;
  CloseHandle(entry);
  return regular ? EntryKind::kRegularFile : EntryKind::kOther;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  HANDLE file = CreateFileW(WindowsPath(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!known) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace platform
