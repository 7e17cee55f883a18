/*
 * Carries out the host's file and path calls with POSIX system calls. The constructor opens a
 * descriptor that the other methods use until the destructor closes it. Reads and writes pass
 * their own offset, so they neither use nor move a shared file position.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "host_system.h"

namespace kav {
namespace {

[[noreturn]] void Throw(const std::string& what, const std::string& file) {
  throw std::runtime_error(what + " " + file + ": " + std::strerror(errno));
}

int Fd(intptr_t handle) {
  return static_cast<int>(handle);
}

}  // namespace

SystemFile::SystemFile(const std::string& path, bool create) : path_(path) {
  // O_CLOEXEC keeps the descriptor out of programs started by exec, where it would also keep a
  // lock alive. O_CREAT leaves the contents of an existing file alone.
  handle_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
  if (handle_ < 0) Throw("cannot open", path);
}

SystemFile::~SystemFile() {
  ::close(Fd(handle_));
}  // closing also releases a lock

size_t SystemFile::Size() const {
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) Throw("cannot stat", path_);
  return static_cast<size_t>(st.st_size);
}

size_t SystemFile::Read(size_t offset, uint8_t* data, size_t size) const {
  size_t done = 0;
  while (done < size) {
    // One call may bring fewer bytes than asked. Asking for 100 at offset 50 of a 120-byte file
    // brings 70, then 0, and 70 is returned.
    ssize_t n = ::pread(Fd(handle_), data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Throw("cannot read", path_);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void SystemFile::Write(size_t offset, const uint8_t* data, size_t size) const {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(Fd(handle_), data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, since a loop without progress would not end.
    if (n <= 0) Throw("cannot write", path_);
    done += static_cast<size_t>(n);
  }
}

void SystemFile::Truncate() const {
  if (::ftruncate(Fd(handle_), 0) != 0) Throw("cannot truncate", path_);
}

void SystemFile::LockExclusive() const {
  while (::flock(Fd(handle_), LOCK_EX) != 0) {
    if (errno != EINTR) Throw("cannot lock", path_);
  }
}

bool MakeNonFileEntry(const std::string& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

bool MakeSymbolicLink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool PathExists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

std::string MakeTempDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kavhost-XXXXXX").string();
  // mkdtemp writes the name it chose over the X's, so it needs the string's own buffer.
  if (::mkdtemp(pattern.data()) == nullptr) Throw("cannot make", pattern);
  return pattern + "/";
}

}  // namespace kav
