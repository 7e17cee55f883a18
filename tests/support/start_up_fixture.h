// Test support for start-up: a work directory with the node lock file open twice (this
// dealer's view and another dealer's), a fake clock whose sleeps can let something happen
// meanwhile, and recording consoles for what goes to standard output and standard error.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_files.h"
#include "lifecycle/node_choice.h"
#include "lifecycle/node_lock.h"
#include "lifecycle/start_up.h"
#include "platform/lock_file.h"
#include "support/platform_fakes.h"

namespace lifecycle {

using platform::RecordingConsole;
using platform::ThrowFatal;

inline const std::vector<std::string> kInvalidNode = {"Invalid forced node passed!",
                                                      "Node must be from 1 to 255"};

// A fake clock whose sleeps can let something happen meanwhile (another dealer at work).
class SleepHookClock final : public platform::Clock {
 public:
  int Seconds() override { return fake.Seconds(); }
  std::chrono::nanoseconds UntilNextSecond() override { return fake.UntilNextSecond(); }
  void Sleep(std::chrono::nanoseconds duration) override {
    fake.Sleep(duration);
    if (on_sleep) on_sleep();
  }
  std::chrono::nanoseconds Steady() override { return fake.Steady(); }

  platform::FakeClock fake;
  std::function<void()> on_sleep;
};

class StartUpTest : public ::testing::Test {
 protected:
  StartUpTest()
      : files_(platform::RealDisk(),
               platform::RetryPolicy{2, std::chrono::milliseconds(1), std::chrono::milliseconds(2),
                                     std::chrono::milliseconds(20)},
               ThrowFatal, {}, clock_) {
    std::filesystem::create_directories(work_dir());
    EXPECT_EQ(platform::LockFile::Open(work_dir() + "/" + kNodeLockFile, &locks_), 0);
    EXPECT_EQ(platform::LockFile::Open(work_dir() + "/" + kNodeLockFile, &other_dealer_), 0);
  }

  // A work directory whose name has lower-case letters, without its trailing separator.
  std::string work_dir() const { return dir_.path() + "Chat/work"; }
  kav::HostDir host() const { return kav::HostDir(work_dir()); }

  // The lines printed after the five banner lines.
  std::vector<std::string> LinesAfterBanner() const {
    EXPECT_GE(out_.lines.size(), 5u);
    if (out_.lines.size() < 5) return {};
    return {out_.lines.begin() + 5, out_.lines.end()};
  }

  // Start-up with the work directory and `forced` as the operands, then the choice of the node
  // when start-up proceeds; the banner is left out of out_.
  Step<uint8_t> Choose(std::optional<std::string> forced) {
    Arguments args{"--", work_dir()};
    if (forced) args.push_back(*forced);
    err_.lines.clear();
    out_.lines.clear();
    const Step<Started> start = StartUp(args, files_, out_, err_, print_);
    out_.lines.clear();
    if (!start) return Ended{start.exit_code()};
    return ChooseNode(start->forced_node, start->work_path, files_, *locks_, out_, err_);
  }

  std::map<std::string, std::vector<uint8_t>> Snapshot() const {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(work_dir()))
      files[entry.path().filename().string()] = host().ReadFile(entry.path().filename().string());
    return files;
  }

  kav::TempDir dir_;
  SleepHookClock clock_;
  platform::Files files_;
  RecordingConsole out_;
  RecordingConsole err_;
  std::unique_ptr<platform::LockFile> locks_;
  std::unique_ptr<platform::LockFile> other_dealer_;  // another dealer's view of the lock file
  std::string printed_;                               // what --print-config wrote
  PrintFile print_ = [this](std::string_view text) {
    printed_ += text;
    return true;
  };
};

}  // namespace lifecycle
