// What the end-to-end tests under Wine share: their time limits, the Windows form of a path, and
// the comparison of two work directories' host files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "host_files.h"

namespace kav {

// Generous: Wine starts a program in a second or two on an idle machine, much slower on a busy one.
inline constexpr std::chrono::seconds kStartLimit{60};
// The first deal comes 20 s after the dealer starts; a game of two takes a few seconds more.
inline constexpr std::chrono::seconds kGameLimit{150};

// The Windows form of a Linux path as Wine sees it: drive Z: is the Linux root.
inline std::string DriveLetterPath(const std::string& unix_path) {
  std::string path = "Z:" + unix_path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Waits, up to kStartLimit and while the dealer runs, until a dealer is on node 1 of `dir`.
inline bool WaitForDealerOnNode1(const HostDir& dir, ChildProcess& dealer) {
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (dir.FindDealer() != 1 && std::chrono::steady_clock::now() < deadline && dealer.Running())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return dir.FindDealer() == 1;
}

// Every host file of a work directory, by name.
inline std::map<std::string, std::vector<uint8_t>> HostFiles(const HostDir& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".TCH")) files[name] = dir.ReadFile(name);
  }
  return files;
}

// The two work directories hold the same host files, byte for byte.
inline void ExpectSameHostFiles(const HostDir& expected, const HostDir& actual) {
  const auto want = HostFiles(expected);
  const auto got = HostFiles(actual);
  ASSERT_FALSE(want.empty());
  for (const auto& [name, bytes] : want) {
    ASSERT_TRUE(got.count(name)) << name;
    EXPECT_EQ(got.at(name), bytes) << name;
  }
  EXPECT_EQ(got.size(), want.size());
}

}  // namespace kav
