// Locks as open-file-description locks (F_OFD_SETLK): they belong to the open file, so two opens
// exclude each other even within one process, and the kernel drops them when the file is closed,
// which it does for a process that dies.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/disk.h"
#include "platform/dos_error.h"
#include "platform/lock_file.h"

namespace platform {
namespace {

struct flock Range(short type, uint32_t position) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(position);
  range.l_len = 1;
  range.l_pid = 0;  // required for OFD locks
  return range;
}

int Control(intptr_t handle, int command, struct flock* range) {
  int result;
  do {
    result = ::fcntl(static_cast<int>(handle), command, range);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

int LockFile::Open(const std::string& path, std::unique_ptr<LockFile>* file) {
  if (path.empty()) return kDosFileNotFound;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP || errno == EISDIR || errno == ENXIO) return kDosAccessDenied;
    return DosErrorFromErrno(errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kDosAccessDenied;
  }
  file->reset(new LockFile(path, fd));
  return kDosOk;
}

LockFile::~LockFile() {
  ::close(static_cast<int>(handle_));
}

bool LockFile::TryLock(uint32_t position) {
  struct flock range = Range(F_WRLCK, position);
  return Control(handle_, F_OFD_SETLK, &range) == 0;
}

bool LockFile::HeldByOther(uint32_t position) {
  struct flock range = Range(F_WRLCK, position);
  if (Control(handle_, F_OFD_GETLK, &range) != 0) return true;  // cannot tell: not free
  return range.l_type != F_UNLCK;
}

void LockFile::Unlock(uint32_t position) {
  struct flock range = Range(F_UNLCK, position);
  Control(handle_, F_OFD_SETLK, &range);
}

bool LockFile::UnderItsName() {
  return RealDisk().UnderName(static_cast<int>(handle_), path_);
}

}  // namespace platform
