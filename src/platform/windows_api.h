// What the Windows implementations of the platform services share: the Windows headers, text
// and path conversions, handle numbers and the Windows error table. Included by *_windows.cpp
// files only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace platform {

// UTF-8 to UTF-16 and back. Bytes that are not UTF-8 become U+FFFD.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// A path as Windows takes it: UTF-16, every "/" a "\", and runs of separators made one (but for
// the two that begin a UNC path "\\server\share"). So "C:/kav/work/", "C:\kav\work\/NODEIDX.TCH"
// and "\\server\share\kav" all name what their writer meant.
std::wstring WindowsPath(std::string_view path);

// Kernel handles fit in 32 bits on every Windows, so the platform's int handles carry them.
// INVALID_HANDLE_VALUE is -1, the platform's "no handle".
inline int HandleNumber(HANDLE handle) {
  return HandleToLong(handle);
}
inline HANDLE HandleFromNumber(int number) {
  return LongToHandle(number);
}

// The DOS error number for a Windows error code (GetLastError). Windows kept the DOS numbers for
// the errors DOS had, so most map to themselves:
//   ERROR_FILE_NOT_FOUND                                         ->   2 file not found
//   ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME, ERROR_BAD_PATHNAME,
//   ERROR_DIRECTORY, ERROR_FILENAME_EXCED_RANGE, ERROR_BAD_NETPATH,
//   ERROR_BAD_NET_NAME, ERROR_INVALID_DRIVE                      ->   3 path not found
//   ERROR_TOO_MANY_OPEN_FILES                                    ->   4 too many open files
//   ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT, ERROR_CANT_ACCESS_FILE,
//   ERROR_DELETE_PENDING                                         ->   5 access denied
//   ERROR_INVALID_HANDLE                                         ->   6 invalid handle
//   ERROR_INVALID_ACCESS, ERROR_INVALID_PARAMETER                ->  12 invalid access code
//   ERROR_WRITE_FAULT, ERROR_READ_FAULT, ERROR_CRC, ERROR_IO_DEVICE ->  29 write fault
//   ERROR_SHARING_VIOLATION                                      ->  32 sharing violation
//   ERROR_LOCK_VIOLATION                                         ->  33 lock violation
//   ERROR_HANDLE_EOF                                             -> 100 disk read error
//   ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL, ERROR_DISK_QUOTA_EXCEEDED -> 101 disk write error
//   anything else                                                ->  31 general failure
int DosErrorFromWindows(DWORD error);

}  // namespace platform
