/*
 * Keeps each file as a byte vector under its path and reports results as DOS error codes. A handle
 * stands for a path, not for bytes: open_ gives the path, and reads, writes and size queries look
 * the vector up again in files_. So handles on one path share its contents, and a change made
 * through files() shows at the next call.
 */
#include "platform/memory_disk.h"

#include <algorithm>
#include <cstring>

#include "platform/dos_error.h"

namespace platform {

int MemoryDisk::Open(const std::string& path, int* handle, FileFacts* facts) {
  const auto file = files_.find(path);
  if (file == files_.end()) return kDosFileNotFound;
  facts->names = 1;
  facts->bytes = file->second.size();
  *handle = next_handle_++;
  open_[*handle] = path;
  return kDosOk;
}

int MemoryDisk::Create(const std::string& path, int* handle) {
  // Empties an existing file, also for handles already open on it.
  files_[path].clear();
  *handle = next_handle_++;
  open_[*handle] = path;
  return kDosOk;
}

int MemoryDisk::ReadAt(int handle, uint64_t offset, void* data, size_t size) {
  auto it = open_.find(handle);
  if (it == open_.end()) return kDosInvalidHandle;
  const std::vector<uint8_t>& bytes = files_[it->second];
  if (offset + size > bytes.size()) return kDosReadPastEnd;
  if (size > 0) std::memcpy(data, bytes.data() + offset, size);
  return kDosOk;
}

int MemoryDisk::ReadUpTo(int handle, uint64_t offset, void* data, size_t size, size_t* read) {
  *read = 0;
  auto it = open_.find(handle);
  if (it == open_.end()) return kDosInvalidHandle;
  const std::vector<uint8_t>& bytes = files_[it->second];
  // At or past the end this is a success with 0 bytes, and the subtraction below cannot wrap.
  if (offset >= bytes.size()) return kDosOk;
  *read = std::min<size_t>(size, bytes.size() - static_cast<size_t>(offset));
  if (*read > 0) std::memcpy(data, bytes.data() + offset, *read);
  return kDosOk;
}

int MemoryDisk::WriteAt(int handle, uint64_t offset, const void* data, size_t size) {
  auto it = open_.find(handle);
  if (it == open_.end()) return kDosInvalidHandle;
  std::vector<uint8_t>& bytes = files_[it->second];
  size_t storable = size;
  // Only growth is limited, so overwriting works on a full disk. With capacity 10 and 7 bytes
  // stored, 4 of them here, 8 bytes at offset 2 need growth 6 but have room 3: end is 7, and 5
  // bytes are stored.
  if (capacity_ >= 0 && offset + size > bytes.size()) {
    const uint64_t growth = offset + size - bytes.size();
    const uint64_t stored = StoredBytes();
    const uint64_t room =
        static_cast<uint64_t>(capacity_) > stored ? static_cast<uint64_t>(capacity_) - stored : 0;
    if (growth > room) {
      const uint64_t end = bytes.size() + room;
      storable = end > offset ? static_cast<size_t>(end - offset) : 0;
    }
  }
  if (offset + storable > bytes.size()) bytes.resize(static_cast<size_t>(offset + storable), 0);
  if (storable > 0) std::memcpy(bytes.data() + offset, data, storable);
  return storable == size ? kDosOk : kDosShortWrite;
}

int MemoryDisk::Size(int handle, uint64_t* bytes) {
  auto it = open_.find(handle);
  if (it == open_.end()) return kDosInvalidHandle;
  *bytes = files_[it->second].size();
  return kDosOk;
}

int MemoryDisk::Close(int handle) {
  return open_.erase(handle) == 1 ? kDosOk : kDosInvalidHandle;
}

uint64_t MemoryDisk::StoredBytes() const {
  uint64_t total = 0;
  for (const auto& [path, bytes] : files_) total += bytes.size();
  return total;
}

}  // namespace platform
