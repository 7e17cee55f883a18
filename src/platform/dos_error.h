// DOS error numbers: the one vocabulary in which our file services report failure.
#pragma once

namespace platform {

// The numbers that the record-file layer reports. 0 is success.
//
// Mapping from the operating system's errno (DosErrorFromErrno is the only place that does it):
//   ENOENT                          ->   2 file not found
//   ENOTDIR, ENAMETOOLONG, ELOOP    ->   3 path not found
//   EMFILE, ENFILE                  ->   4 too many open files
//   EACCES, EPERM, EROFS, EISDIR,
//   ETXTBSY, EBUSY                  ->   5 access denied
//   EBADF                           ->   6 invalid handle
//   EINVAL                          ->  12 invalid access code
//   EAGAIN (EWOULDBLOCK)            ->  33 lock violation (another program holds the bytes)
//   EIO                             ->  29 write fault (a device error)
//   ENOSPC, EDQUOT, EFBIG           -> 101 disk write error (the write could not complete)
//   anything else                   ->  31 general failure
// and, without an errno:
//   a read that finds fewer bytes than a whole record -> 100 disk read error (read past the end)
//   a write that stores fewer bytes than a whole record -> 101 disk write error (short write)
enum DosError : int {
  kDosOk = 0,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosInvalidAccessCode = 12,
  kDosWriteFault = 29,
  kDosGeneralFailure = 31,
  kDosSharingViolation = 32,
  kDosLockViolation = 33,
  kDosReadPastEnd = 100,
  kDosShortWrite = 101,
};

// POSIX only (dos_error_posix.cpp); Windows has DosErrorFromWindows (windows_api.h).
int DosErrorFromErrno(int err);

// True for the failures that pass by themselves: another program's sharing mode or lock on the
// file (32, 33). Only these are worth repeating; every other failure stays as it is.
bool IsPassingFailure(int code);

// A short English name of a DOS error number, for reports ("file not found").
const char* DosErrorName(int code);

}  // namespace platform
