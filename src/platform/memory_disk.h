// A disk that keeps its files in memory: for benchmarks of the table without file costs, and for
// tests that need a disk to fail on purpose (it can be told to fail writes once it holds a given
// number of bytes, like a full disk).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/disk.h"

namespace platform {

class MemoryDisk final : public Disk {
 public:
  using Disk::Open;
  int Open(const std::string& path, int* handle, FileFacts* facts) override;
  int Create(const std::string& path, int* handle) override;
  int ReadAt(int handle, uint64_t offset, void* data, size_t size) override;
  int WriteAt(int handle, uint64_t offset, const void* data, size_t size) override;
  int Size(int handle, uint64_t* bytes) override;
  int ReadUpTo(int handle, uint64_t offset, void* data, size_t size, size_t* read) override;
  int Close(int handle) override;

  // The files, by path; tests and benchmarks may look at and change them directly.
  std::map<std::string, std::vector<uint8_t>>& files() { return files_; }

  // Once the files hold `bytes` bytes in all, a write that would grow them stores only what still
  // fits and fails with kDosShortWrite. Negative: no limit.
  void SetCapacity(int64_t bytes) { capacity_ = bytes; }

 private:
  uint64_t StoredBytes() const;

  std::map<std::string, std::vector<uint8_t>> files_;
  std::map<int, std::string> open_;
  int next_handle_ = 3;
  int64_t capacity_ = -1;
};

}  // namespace platform
