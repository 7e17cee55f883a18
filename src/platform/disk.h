// The operating system's file services, as the record files use them.
//
// Disk is abstract so that tests can hand the module a disk that fails on purpose; RealDisk() is
// the one that talks to the operating system. Every call returns a DOS error number (dos_error.h),
// 0 on success.
//
// Every file in the work directory may have been put there by someone else, so a disk opens and
// creates only regular files: never through a symbolic link (or a Windows reparse point), never
// a directory, a FIFO, a socket or a device, and never in a way that can block (a FIFO without a
// writer, say). The test is made on the opened file itself, so a file swapped between a look and
// the open cannot slip through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dos_error.h"

namespace platform {

// What an open learnt of the file from the one look at the opened file that found it a regular
// file: how many names (hard links) it had then, and its length then in bytes.
struct FileFacts {
  uint32_t names = 1;
  uint64_t bytes = 0;
};

class Disk {
 public:
  virtual ~Disk() = default;

  // Opens an existing regular file for reading and writing, sharing it with every other program
  // (DOS open mode 66: read/write, deny none). Never creates a file and never blocks. On success
  // stores the handle in *handle and what the open's one look at the file saw in *facts, so that
  // a caller needs no second look for them. Anything but a regular file (a symbolic link, even
  // one that points at a regular file; a directory; a FIFO; a device) is refused exactly as a
  // missing file is: kDosFileNotFound, and nothing is opened. A missing folder on the path is
  // kDosPathNotFound.
  virtual int Open(const std::string& path, int* handle, FileFacts* facts) = 0;
  // The same, for a caller that needs no facts. (A disk that overrides Open says
  // `using Disk::Open;` to keep this one.)
  int Open(const std::string& path, int* handle) {
    FileFacts facts;
    return Open(path, handle, &facts);
  }

  // Creates the regular file, or empties it when it exists, and opens it for reading and writing.
  // Never follows a symbolic link and never blocks: when anything but a regular file stands
  // under the name (a link, wherever it points, a directory, a FIFO) the call fails with
  // kDosAccessDenied, and neither that entry nor what a link points at is changed in any way.
  virtual int Create(const std::string& path, int* handle) = 0;

  // Reads exactly `size` bytes at `offset`. kDosReadPastEnd when fewer bytes are there.
  virtual int ReadAt(int handle, uint64_t offset, void* data, size_t size) = 0;

  // Writes exactly `size` bytes at `offset`. kDosShortWrite when fewer could be stored.
  virtual int WriteAt(int handle, uint64_t offset, const void* data, size_t size) = 0;

  // Stores the file's length in bytes in *bytes.
  virtual int Size(int handle, uint64_t* bytes) = 0;

  // Reads what there is of `size` bytes at `offset`, stopping at the end of the file, and stores
  // the number read in *read (0 at or behind the end; that is no failure). One read where the
  // system allows: a reader of a file whose length it does not know needs no Size first. This
  // default asks for the length, then reads what it promised (again if the file shrank).
  virtual int ReadUpTo(int handle, uint64_t offset, void* data, size_t size, size_t* read) {
    for (int attempt = 0;; ++attempt) {
      *read = 0;
      uint64_t length = 0;
      int code = Size(handle, &length);
      if (code != kDosOk) return code;
      if (length <= offset) return kDosOk;
      const size_t there = length - offset < size ? static_cast<size_t>(length - offset) : size;
      code = ReadAt(handle, offset, data, there);
      if (code == kDosReadPastEnd && attempt < 3) continue;  // it shrank under us
      if (code == kDosOk) *read = there;
      return code;
    }
  }

  virtual int Close(int handle) = 0;

  // Whether `path` still names the very file open as `handle`: false when that file was removed
  // or renamed or another entry was put under the name, and when the name cannot be looked at.
  // Never follows a link. This default is for a disk whose files cannot be replaced under their
  // names while they are open.
  virtual bool UnderName(int handle, const std::string& path) {
    (void)handle;
    (void)path;
    return true;
  }
};

// The process's real disk (POSIX files). Lives for the whole run.
Disk& RealDisk();

}  // namespace platform
