#include "platform/dos_error.h"

#include <cerrno>

namespace platform {

int DosErrorFromErrno(int err) {
  switch (err) {
    case 0: return kDosOk;
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kDosPathNotFound;
    case EMFILE:
    case ENFILE: return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY: return kDosAccessDenied;
    case EBADF: return kDosInvalidHandle;
    case EINVAL: return kDosInvalidAccessCode;
    case EIO: return kDosWriteFault;
    case EAGAIN: return kDosLockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDosShortWrite;
    default: return kDosGeneralFailure;
  }
}

bool IsPassingFailure(int code) {
  return code == kDosSharingViolation || code == kDosLockViolation;
}

const char* DosErrorName(int code) {
  switch (code) {
    case kDosOk: return "no error";
    case kDosFileNotFound: return "file not found";
    case kDosPathNotFound: return "path not found";
    case kDosTooManyOpenFiles: return "too many open files";
    case kDosAccessDenied: return "access denied";
    case kDosInvalidHandle: return "invalid handle";
    case kDosInvalidAccessCode: return "invalid access code";
    case kDosWriteFault: return "write fault";
    case kDosSharingViolation: return "sharing violation";
    case kDosLockViolation: return "lock violation";
    case kDosReadPastEnd: return "disk read error";
    case kDosShortWrite: return "disk write error";
    default: return "general failure";
  }
}

}  // namespace platform
