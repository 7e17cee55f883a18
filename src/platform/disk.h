// The operating system's file services, as the record files use them.
//
// Disk is abstract so that tests can hand the module a disk that fails on purpose; RealDisk() is
// the one that talks to the operating system. Every call returns a DOS error number (dos_error.h),
// 0 on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class Disk {
 public:
  virtual ~Disk() = default;

  // Opens an existing file for reading and writing, sharing it with every other program
  // (DOS open mode 66: read/write, deny none). Never creates a file. On success stores the
  // handle in *handle.
  virtual int Open(const std::string& path, int* handle) = 0;

  // Creates the file, or empties it when it exists, and opens it for reading and writing.
  virtual int Create(const std::string& path, int* handle) = 0;

  // Reads exactly `size` bytes at `offset`. kDosReadPastEnd when fewer bytes are there.
  virtual int ReadAt(int handle, uint64_t offset, void* data, size_t size) = 0;

  // Writes exactly `size` bytes at `offset`. kDosShortWrite when fewer could be stored.
  virtual int WriteAt(int handle, uint64_t offset, const void* data, size_t size) = 0;

  // Stores the file's length in bytes in *bytes.
  virtual int Size(int handle, uint64_t* bytes) = 0;

  virtual int Close(int handle) = 0;
};

// The process's real disk (POSIX files). Lives for the whole run.
Disk& RealDisk();

}  // namespace platform
