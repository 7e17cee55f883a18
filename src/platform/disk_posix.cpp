#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/disk.h"
#include "platform/dos_error.h"

namespace platform {
namespace {

// ENOENT stands for both DOS answers: the file is missing, or a folder on its path is.
int OpenFailure(const std::string& path, int err) {
  if (err != ENOENT) return DosErrorFromErrno(err);
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return kDosFileNotFound;
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDosPathNotFound;
  return kDosFileNotFound;
}

// Opens `path` for reading and writing without following a symbolic link in its last part,
// without blocking (a FIFO) and without taking a terminal as the controlling one. -1 and errno
// on failure.
int OpenNoFollow(const std::string& path, int extra_flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | extra_flags,
                0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

class PosixDisk final : public Disk {
 public:
  using Disk::Open;
  int Open(const std::string& path, int* handle, FileFacts* facts) override {
    if (path.empty()) return kDosFileNotFound;
    const int fd = OpenNoFollow(path, 0);
    if (fd < 0) {
      // The name is a symbolic link, or something that is no file: as if it were missing.
      if (errno == ELOOP || errno == EISDIR || errno == ENXIO) return kDosFileNotFound;
      return OpenFailure(path, errno);
    }
    // One look at the opened file answers all that the caller asks of it.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return kDosFileNotFound;
    }
    facts->names = static_cast<uint32_t>(st.st_nlink);
    facts->bytes = static_cast<uint64_t>(st.st_size);
    *handle = fd;
    return kDosOk;
  }

  int Create(const std::string& path, int* handle) override {
    if (path.empty()) return kDosFileNotFound;
    // Not O_TRUNC: what stands under the name is looked at before anything is emptied.
    const int fd = OpenNoFollow(path, O_CREAT);
    if (fd < 0) {
      if (errno == ELOOP || errno == EISDIR || errno == ENXIO) return kDosAccessDenied;
      return OpenFailure(path, errno);
    }
    // A second name for the file (a hard link) would let the emptying reach a file elsewhere.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
      ::close(fd);
      return kDosAccessDenied;
    }
    if (::ftruncate(fd, 0) != 0) {
      const int err = errno;
      ::close(fd);
      return DosErrorFromErrno(err);
    }
    *handle = fd;
    return kDosOk;
  }

  int ReadAt(int handle, uint64_t offset, void* data, size_t size) override {
    auto* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::pread(handle, bytes + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return DosErrorFromErrno(errno);
      }
      if (n == 0) return kDosReadPastEnd;
      done += static_cast<size_t>(n);
    }
    return kDosOk;
  }

  // One pread: the disk opens regular files only, and a read of a regular file that gives less
  // than was asked for has met the end of the file.
  int ReadUpTo(int handle, uint64_t offset, void* data, size_t size, size_t* read) override {
    *read = 0;
    ssize_t n;
    do {
      n = ::pread(handle, data, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return DosErrorFromErrno(errno);
    *read = static_cast<size_t>(n);
    return kDosOk;
  }

  int WriteAt(int handle, uint64_t offset, const void* data, size_t size) override {
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::pwrite(handle, bytes + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return DosErrorFromErrno(errno);
      }
      if (n == 0) return kDosShortWrite;
      done += static_cast<size_t>(n);
    }
    return kDosOk;
  }

  int Size(int handle, uint64_t* bytes) override {
    struct stat st {};
    if (::fstat(handle, &st) != 0) return DosErrorFromErrno(errno);
    *bytes = static_cast<uint64_t>(st.st_size);
    return kDosOk;
  }

  bool UnderName(int handle, const std::string& path) override {
    struct stat named {};
    struct stat open {};
    if (::lstat(path.c_str(), &named) != 0 || ::fstat(handle, &open) != 0) return false;
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
  }

  int Close(int handle) override {
    if (::close(handle) != 0 && errno != EINTR) return DosErrorFromErrno(errno);
    return kDosOk;
  }
};

}  // namespace

Disk& RealDisk() {
  static PosixDisk disk;
  return disk;
}

}  // namespace platform
