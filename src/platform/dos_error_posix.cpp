/*
 * Folds errno values into DOS numbers with one stateless switch; the caller passes the value in,
 * so errno itself is not read here.
 */
#include <cerrno>

#include "platform/dos_error.h"

namespace platform {

int DosErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return kDosOk;
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      return kDosAccessDenied;
    case EBADF:
      return kDosInvalidHandle;
    case EINVAL:
      return kDosInvalidAccessCode;
    case EIO:
      return kDosWriteFault;
    // EWOULDBLOCK has no label of its own: where it equals EAGAIN, as on Linux, a second label
    // would not compile.
    case EAGAIN:
      return kDosLockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDosShortWrite;
    default:
      return kDosGeneralFailure;
  }
}

}  // namespace platform
