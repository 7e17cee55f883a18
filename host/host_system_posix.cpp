/*
 * Wraps one open descriptor in an object and turns failed system calls into exceptions that carry
 * the errno text. The constructor opens, and in owner-only mode also vets, the file; the other
 * methods then work on that descriptor until the destructor closes it. Reads and writes carry
 * their own offset, so no file position is shared between calls. The free functions at the end
 * work on paths and need no open file.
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

// Reads errno, so call it straight after the failed call, before anything else can change it.
[[noreturn]] void Throw(const std::string& what, const std::string& file) {
  throw std::runtime_error(what + " " + file + ": " + std::strerror(errno));
}

int Fd(intptr_t handle) {
  return static_cast<int>(handle);
}

}  // namespace

SystemFile::SystemFile(const std::string& path, bool create, Sharing sharing) : path_(path) {
  if (sharing == Sharing::kEveryone) {
    // The mode counts only when the file is made, and the umask cuts it: 0666 under umask 022
    // gives 0644.
    handle_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (handle_ < 0) Throw("cannot open", path);
    return;
  }
  // Never through a link, never blocking on a FIFO or a device put in its place.
  handle_ = ::open(path.c_str(),
                   O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
  if (handle_ < 0) Throw("cannot open", path);
  struct stat st {};
  std::string fault;
  // The checks look at the open descriptor, not the path, so a file swapped in under that name
  // later cannot pass for this one. A mode of 0644 gives 044 under the mask 077 and is narrowed to
  // 0600.
  if (::fstat(Fd(handle_), &st) != 0) {
    fault = std::string("cannot stat ") + path + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    fault = path + " is no regular file";
  } else if (st.st_uid != ::geteuid()) {
    fault = path + " belongs to another account, which could lock it";
  } else if ((st.st_mode & 077) != 0 && ::fchmod(Fd(handle_), 0600) != 0) {
    fault = std::string("cannot make ") + path + " this account's alone: " + std::strerror(errno);
  }
  // A constructor that throws gets no destructor call, so the descriptor must be closed here.
  if (!fault.empty()) {
    ::close(Fd(handle_));
    handle_ = -1;
    throw std::runtime_error(fault);
  }
}

SystemFile::~SystemFile() {
  if (handle_ >= 0) ::close(Fd(handle_));
}  // closing also releases a lock

size_t SystemFile::Size() const {
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) Throw("cannot stat", path_);
  return static_cast<size_t>(st.st_size);
}

size_t SystemFile::Read(size_t offset, uint8_t* data, size_t size) const {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(Fd(handle_), data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Throw("cannot read", path_);
    // Zero bytes mean the end of the file; a short read just goes round again.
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
    // Zero counts as failure too, or the loop might never end.
    if (n <= 0) Throw("cannot write", path_);
    done += static_cast<size_t>(n);
  }
}

void SystemFile::Truncate() const {
  if (::ftruncate(Fd(handle_), 0) != 0) Throw("cannot truncate", path_);
}

void SystemFile::LockExclusive() const {
  // A signal can interrupt the wait, which then starts again.
  while (::flock(Fd(handle_), LOCK_EX) != 0) {
    if (errno != EINTR) Throw("cannot lock", path_);
  }
}

bool SystemFile::TryLockExclusive() const {
  while (::flock(Fd(handle_), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) Throw("cannot lock", path_);
  }
  return true;
}

bool MakeNonFileEntry(const std::string& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

bool MakeSymbolicLink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool PathExists(const std::string& path) {
  // Follows links, so a link whose target is missing gives false.
  return ::access(path.c_str(), F_OK) == 0;
}

std::string MakeTempDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kavhost-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) Throw("cannot make", pattern);
  return pattern + "/";
}

}  // namespace kav
