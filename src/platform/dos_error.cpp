/*
 * Classifies and names the numbers of dos_error.h by pure switches and comparisons, with no state
 * and no call to the system, so both functions accept any integer from any thread.
 */
#include "platform/dos_error.h"

namespace platform {

bool IsPassingFailure(int code) {
  return code == kDosSharingViolation || code == kDosLockViolation;
}

const char* DosErrorName(int code) {
  switch (code) {
    case kDosOk:
      return "no error";
    case kDosFileNotFound:
      return "file not found";
    case kDosPathNotFound:
      return "path not found";
    case kDosTooManyOpenFiles:
      return "too many open files";
    case kDosAccessDenied:
      return "access denied";
    case kDosInvalidHandle:
      return "invalid handle";
    case kDosInvalidAccessCode:
      return "invalid access code";
    case kDosWriteFault:
      return "write fault";
    case kDosSharingViolation:
      return "sharing violation";
    case kDosLockViolation:
      return "lock violation";
    case kDosReadPastEnd:
      return "disk read error";
    case kDosShortWrite:
      return "disk write error";
    // Takes kDosGeneralFailure as well as numbers outside the enumeration, so FatalReport gets a
    // string literal for any code and never null.
    default:
      return "general failure";
  }
}

}  // namespace platform
