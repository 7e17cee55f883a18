// Test support: a HostLink on a temporary work directory made from the host's side.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "host_files.h"
#include "hostlink/link.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/dos_error.h"
#include "platform/record_file.h"
#include "support/platform_fakes.h"

namespace hostlink::testing {

using platform::RecordingConsole;
using platform::ThrowFatal;

// The real disk, watched: each write is noted ("MSG00002.TCH@309": file name and offset), every
// call in `calls` ("open MIX00002.TCH", "read ...", "write", "size", "close", "under-name"), and
// `before_read` runs before each read, so a test can play a host that writes at that moment or
// can hand back what a read met while a write was under way (`tamper_read`, after the read).
class WatchedDisk final : public platform::Disk {
 public:
  using platform::Disk::Open;
  int Open(const std::string& path, int* handle, platform::FileFacts* facts) override {
    const int code = platform::RealDisk().Open(path, handle, facts);
    const std::string name = path.substr(path.find_last_of('/') + 1);
    calls.push_back("open " + name);
    if (code == platform::kDosOk) names[*handle] = name;
    return code;
  }
  int Create(const std::string& path, int* handle) override {
    return platform::RealDisk().Create(path, handle);
  }
  int ReadAt(int handle, uint64_t offset, void* data, size_t size) override {
    calls.push_back("read " + names[handle]);
    if (before_read) before_read(names[handle], offset);
    const int code = platform::RealDisk().ReadAt(handle, offset, data, size);
    if (code == platform::kDosOk && tamper_read) {
      tamper_read(names[handle], offset, std::span(static_cast<uint8_t*>(data), size));
    }
    return code;
  }
  int ReadUpTo(int handle, uint64_t offset, void* data, size_t size, size_t* read) override {
    calls.push_back("read " + names[handle]);
    if (before_read) before_read(names[handle], offset);
    const int code = platform::RealDisk().ReadUpTo(handle, offset, data, size, read);
    if (code == platform::kDosOk && tamper_read) {
      tamper_read(names[handle], offset, std::span(static_cast<uint8_t*>(data), *read));
    }
    return code;
  }
  int WriteAt(int handle, uint64_t offset, const void* data, size_t size) override {
    calls.push_back("write " + names[handle]);
    writes.push_back(names[handle] + "@" + std::to_string(offset));
    return platform::RealDisk().WriteAt(handle, offset, data, size);
  }
  int Size(int handle, uint64_t* bytes) override {
    calls.push_back("size " + names[handle]);
    return platform::RealDisk().Size(handle, bytes);
  }
  int Close(int handle) override {
    calls.push_back("close " + names[handle]);
    return platform::RealDisk().Close(handle);
  }
  bool UnderName(int handle, const std::string& path) override {
    calls.push_back("under-name " + names[handle]);
    return platform::RealDisk().UnderName(handle, path);
  }

  std::map<int, std::string> names;
  std::vector<std::string> calls;
  std::vector<std::string> writes;
  std::function<void(const std::string& name, uint64_t offset)> before_read;
  std::function<void(const std::string& name, uint64_t offset, std::span<uint8_t> bytes)>
      tamper_read;
};

class LinkTest : public ::testing::Test {
 protected:
  static constexpr int kNodes = 8;
  static constexpr uint8_t kOwnNode = 5;

  LinkTest()
      : host_(dir_.path()),
        files_(platform::RealDisk(),
               platform::RetryPolicy{2, std::chrono::milliseconds(1), std::chrono::milliseconds(2),
                                     std::chrono::milliseconds(20)},
               ThrowFatal) {
    host_.Init(kNodes);
    host_.LogOnUser(kOwnNode, "BJ\blackjack Dealer");
    link_.work_path = dir_.path();
    link_.own_node = kOwnNode;
    link_.files = &files_;
    link_.console = &console_;
    link_.notices = &notices_;
  }

  kav::TempDir dir_;
  kav::HostDir host_;
  platform::Files files_;
  RecordingConsole console_;
  NodeNotices notices_;
  HostLink link_;
};

}  // namespace hostlink::testing
