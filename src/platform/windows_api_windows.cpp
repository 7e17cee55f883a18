/*
 * Converts text and paths between the platform's UTF-8 and the UTF-16 that Windows calls take, and
 * folds Windows error codes into the smaller set of DOS numbers. WindowsPath runs its input
 * through Widen first and then works on separators in UTF-16; the error mapping stands apart.
 * Nothing here keeps state between calls.
 */
#include "platform/dos_error.h"
#include "platform/windows_api.h"

namespace platform {
namespace {

constexpr DWORD kErrorDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED

}  // namespace

std::wstring Widen(std::string_view utf8) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text never reaches it.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // With no buffer the call only returns the length needed. The explicit size means no terminator
  // is counted, so the string holds exactly the text.
  const int wide_size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), wide_size);
  return wide;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int narrow_size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(narrow_size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, narrow.data(), narrow_size, nullptr, nullptr);
  return narrow;
}

std::wstring WindowsPath(std::string_view path) {
  std::wstring wide = Widen(path);
  std::wstring out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    const wchar_t c = wide[i] == L'/' ? L'\\' : wide[i];
    // Only a second separator at the very start is kept: "///server" keeps those at 0 and 1, drops
    // the one at 2 and gives "\\server".
    const bool unc_start = i == 1 && out == L"\\";
    if (c == L'\\' && !out.empty() && out.back() == L'\\' && !unc_start) continue;
    out += c;
  }
  return out;
}

int DosErrorFromWindows(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return kDosOk;
    case ERROR_FILE_NOT_FOUND:
      return kDosFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
      return kDosPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:
      return kDosTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_DELETE_PENDING:
      return kDosAccessDenied;
    case ERROR_INVALID_HANDLE:
      return kDosInvalidHandle;
    case ERROR_INVALID_ACCESS:
    case ERROR_INVALID_PARAMETER:
      return kDosInvalidAccessCode;
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
      return kDosWriteFault;
    // Kept apart from access denied, because IsPassingFailure accepts this number and the lock
    // violation's but not that one.
    case ERROR_SHARING_VIOLATION:
      return kDosSharingViolation;
    case ERROR_LOCK_VIOLATION:
      return kDosLockViolation;
    case ERROR_HANDLE_EOF:
      return kDosReadPastEnd;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case kErrorDiskQuotaExceeded:
      return kDosShortWrite;
    default:
      return kDosGeneralFailure;
  }
}

}  // namespace platform
