// The host side's few calls to the operating system, one file per system
// (host_system_posix.cpp, host_system_windows.cpp). Failures throw std::runtime_error naming the
// file and the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kav {

// Who may open a file that SystemFile makes.
enum class Sharing {
  kEveryone,   // as the system's defaults say (the umask on POSIX)
  kOwnerOnly,  // this account alone (POSIX: mode 0600; see SystemFile)
};

// A host file opened for reading and writing, shared with every other process, for as long as
// the object lives.
class SystemFile {
 public:
  // Opens an existing file; with `create`, makes it first when it is missing. With kOwnerOnly
  // on POSIX the file is made with mode 0600; a link, anything but a regular file, or a file of
  // another account is refused (it throws, and the file is left as it is), and a file of this
  // account that others may open is made 0600 first. Windows keeps the folder's own rights.
  SystemFile(const std::string& path, bool create, Sharing sharing = Sharing::kEveryone);
  ~SystemFile();
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;

  size_t Size() const;
  // Reads up to `size` bytes at `offset`; returns how many came (fewer at the end of the file).
  size_t Read(size_t offset, uint8_t* data, size_t size) const;
  // Writes all `size` bytes at `offset`.
  void Write(size_t offset, const uint8_t* data, size_t size) const;
  // Cuts the file to length 0.
  void Truncate() const;
  // Waits for and takes an exclusive lock on the whole file, held until the object goes. Only
  // other holders of such a lock wait for it; reads and writes are not kept out.
  void LockExclusive() const;
  // The same without waiting: false at once when another holds a lock on the file.
  bool TryLockExclusive() const;

 private:
  std::string path_;
  intptr_t handle_ = -1;
};

// Puts an entry at `path` that is no regular file and that blocks a careless opener: a FIFO on
// POSIX. A Windows folder can hold no such entry; there it makes a folder, the nearest thing.
// False when it cannot be made.
bool MakeNonFileEntry(const std::string& path);

// Makes `link` a symbolic link to `target`; false when the system would not make one.
bool MakeSymbolicLink(const std::string& target, const std::string& link);

// True when something of that name exists.
bool PathExists(const std::string& path);

// Makes a new, empty folder of its own under the system's folder for temporary files and returns
// its path, ending in "/".
std::string MakeTempDirectory();

}  // namespace kav
