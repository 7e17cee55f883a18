// A filesystem of a few hundred KiB of the test's own (a tmpfs mounted on a folder), for the
// faults of a disk that runs full. Mounting needs root: without it, mounted() is false and the
// test skips. Linux only.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kav {

class SmallFilesystem {
 public:
  // Mounts a tmpfs of `size` ("256k") on `folder`, made if missing.
  SmallFilesystem(const std::string& folder, const char* size) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    const std::string options = std::string("size=") + size;
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFilesystem() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;

  bool mounted() const { return mounted_; }
  // Writes `filler` (a path on this filesystem) until the filesystem holds no more.
  static void Fill(const std::string& filler) {
    std::ofstream out(filler, std::ios::binary);
    const std::vector<char> block(4096, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }

 private:
  std::string folder_;
  bool mounted_ = false;
};

}  // namespace kav
