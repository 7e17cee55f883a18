// Test support: a HostLink on a temporary work directory made from the host's side.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_files.h"
#include "hostlink/link.h"
#include "platform/console.h"
#include "platform/record_file.h"

namespace hostlink::testing {

class LinesConsole final : public platform::Console {
 public:
  void WriteLine(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

[[noreturn]] inline void ThrowFatal(const platform::FatalError& error) { throw error; }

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
  }

  kav::TempDir dir_;
  kav::HostDir host_;
  platform::Files files_;
  LinesConsole console_;
  HostLink link_;
};

}  // namespace hostlink::testing
