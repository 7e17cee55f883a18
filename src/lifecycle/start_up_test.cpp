#include "lifecycle/start_up.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host_files.h"
#include "hostlink/text.h"
#include "support/platform_fakes.h"

namespace lifecycle {
namespace {

using platform::ThrowFatal;
using platform::RecordingConsole;

const std::vector<std::string> kUsage = {
    "Command line parameter(s) missing!",
    "",
    "Usage: VELDRA <work path> [<node>]",
    "",
    "<work path>  Is the path to KAV's work directory.",
    "<node>       Is optional and if given will force VELDRA to use the node even",
    "             if it is already taken.",
    "",
    "Eg: VELDRA d:\\kav\\workdir",
    "For further help refer to VELDRA.DOC",
};

const std::vector<std::string> kInvalidNode = {"Invalid forced node passed!",
                                               "Node must be from 1 to 255"};

std::string MissingLine(const std::string& file, const std::string& upper_path) {
  return "Error: The " + file + " file was not found in the " + upper_path + " directory!";
}
const char kMissingHint[] =
    "Make sure KAV uses the same work path and has been previously run or is";
const char kMissingHintEnd[] = "currently running.";

class StartUpTest : public ::testing::Test {
 protected:
  StartUpTest()
      : files_(platform::RealDisk(),
               platform::RetryPolicy{2, std::chrono::milliseconds(1), std::chrono::milliseconds(2),
                                     std::chrono::milliseconds(20)},
               ThrowFatal) {
    std::filesystem::create_directories(work_dir());
  }

  // A work directory whose name has lower-case letters, without its trailing separator.
  std::string work_dir() const { return dir_.path() + "Chat/work"; }
  std::string upper_work_path() const {
    return hostlink::UpperCaseText(hostlink::Text(work_dir() + "/")).str();
  }
  kav::HostDir host() const { return kav::HostDir(work_dir()); }

  // The lines printed after the five banner lines.
  std::vector<std::string> LinesAfterBanner() const {
    EXPECT_GE(console_.lines.size(), 5u);
    if (console_.lines.size() < 5) return {};
    return {console_.lines.begin() + 5, console_.lines.end()};
  }

  std::map<std::string, std::vector<uint8_t>> Snapshot() const {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(work_dir()))
      files[entry.path().filename().string()] = host().ReadFile(entry.path().filename().string());
    return files;
  }

  kav::TempDir dir_;
  platform::Files files_;
  RecordingConsole console_;
};

TEST_F(StartUpTest, BannerComesFirstThenUsageWithoutArguments) {
  StartUpResult result = StartUp({}, files_, console_);
  EXPECT_FALSE(result.proceed);
  EXPECT_EQ(result.exit_code, 0);
  ASSERT_EQ(console_.lines.size(), 15u);
  EXPECT_EQ(console_.lines[0], "");
  EXPECT_EQ(console_.lines[1], "VELDRA v2.00");
  EXPECT_FALSE(console_.lines[2].empty());
  EXPECT_FALSE(console_.lines[3].empty());
  EXPECT_EQ(console_.lines[4], "");
  EXPECT_EQ(LinesAfterBanner(), kUsage);
}

TEST_F(StartUpTest, MissingIndexFilesAreNamedWithTheUpperCasePath) {
  struct Case {
    const char* name;
    bool make_index;
    bool make_activity;
    const char* missing;  // nullptr: start-up goes on
  };
  const Case cases[] = {
      {"both missing", false, false, "NODEIDX.TCH"},
      {"NODEIDX.TCH missing", false, true, "NODEIDX.TCH"},
      {"NODEIDX2.TCH missing", true, false, "NODEIDX2.TCH"},
      {"both there", true, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(work_dir() + "/NODEIDX.TCH");
    std::filesystem::remove(work_dir() + "/NODEIDX2.TCH");
    if (c.make_index) host().WriteFile("NODEIDX.TCH", std::vector<uint8_t>(124, 0));
    if (c.make_activity) host().WriteFile("NODEIDX2.TCH", {0, 0});
    console_.lines.clear();

    StartUpResult result = StartUp({work_dir()}, files_, console_);
    EXPECT_EQ(result.exit_code, 0);
    if (c.missing == nullptr) {
      EXPECT_TRUE(result.proceed);
      EXPECT_EQ(result.work_path, work_dir() + "/");
      EXPECT_TRUE(LinesAfterBanner().empty());
    } else {
      EXPECT_FALSE(result.proceed);
      EXPECT_EQ(LinesAfterBanner(),
                (std::vector<std::string>{MissingLine(c.missing, upper_work_path()), kMissingHint,
                                          kMissingHintEnd}));
    }
  }
}

TEST_F(StartUpTest, StartUpLooksAtNoOtherFileAndIgnoresFurtherArguments) {
  host().WriteFile("NODEIDX.TCH", std::vector<uint8_t>(124, 0));
  host().WriteFile("NODEIDX2.TCH", {0, 0});
  StartUpResult result = StartUp({work_dir() + "/", "7", "extra"}, files_, console_);
  EXPECT_TRUE(result.proceed);
  EXPECT_EQ(result.work_path, work_dir() + "/");  // already ends in the separator: unchanged
}

TEST(WorkPathTest, SeparatorIsAppendedOnceAndCaseKept) {
  EXPECT_EQ(WorkPathOf("/srv/Chat/work"), "/srv/Chat/work/");
  EXPECT_EQ(WorkPathOf("/srv/Chat/work/"), "/srv/Chat/work/");
  EXPECT_EQ(WorkPathOf("work"), "work/");
  EXPECT_EQ(WorkPathOf("/"), "/");
}

TEST_F(StartUpTest, ForcedAndSearchedNodes) {
  struct Case {
    std::vector<std::string> extra_args;  // after the work path
    std::vector<uint8_t> node_bytes;      // NODEIDX2.TCH, nodes 0 on
    bool proceed;
    int exit_code;
    int node;
    std::vector<std::string> lines;
  };
  const std::vector<uint8_t> all_free{0, 0, 0, 0};
  const std::vector<Case> cases = {
      {{"0"}, all_free, false, 0, 0, kInvalidNode},
      {{"256"}, all_free, false, 0, 0, kInvalidNode},
      {{"-3"}, all_free, false, 0, 0, kInvalidNode},
      {{"12x"}, all_free, false, 0, 0, kInvalidNode},
      {{"abc"}, all_free, false, 0, 0, kInvalidNode},
      {{""}, all_free, false, 0, 0, kInvalidNode},
      {{"1"}, all_free, true, 0, 1, {}},
      {{"255"}, all_free, true, 0, 255, {}},
      {{"007"}, all_free, true, 0, 7, {}},
      {{"$FF"}, all_free, true, 0, 255, {}},
      {{"+9", "ignored"}, all_free, true, 0, 9, {}},
      // A forced node is taken even when the host has it in use.
      {{"2"}, {1, 1, 1, 1}, true, 0, 2, {}},
      // The search starts at node 1, never node 0.
      {{}, {0, 0, 0}, true, 0, 1, {}},
      {{}, {1, 1, 0, 0}, true, 0, 2, {}},
      {{}, {0, 1, 1, 1, 2, 0}, true, 0, 5, {}},  // in use is exactly 1; 2 is not free either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.extra_args) + " " +
                 testing::PrintToString(c.node_bytes));
    host().WriteFile("NODEIDX2.TCH", c.node_bytes);
    console_.lines.clear();
    std::vector<std::string> args{work_dir()};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());

    NodeChoice choice = ChooseNode(args, work_dir() + "/", files_, console_);
    EXPECT_EQ(choice.proceed, c.proceed);
    EXPECT_EQ(choice.exit_code, c.exit_code);
    if (c.proceed) {
      EXPECT_EQ(choice.node, c.node);
    }
    EXPECT_EQ(console_.lines, c.lines);
    EXPECT_EQ(host().ReadFile("NODEIDX2.TCH"), c.node_bytes);
  }
}

TEST_F(StartUpTest, NoFreeNodeEndsWithItsOwnExitCodeAndTouchesNothing) {
  struct Case {
    const char* name;
    std::vector<uint8_t> node_bytes;
  };
  std::vector<uint8_t> past_255(300, 1);
  past_255[256] = 0;  // node 256 is no node of ours
  const Case cases[] = {
      {"every node in use", {0, 1, 1, 1}},
      {"only node 0", {0}},
      {"empty file", {}},
      {"free only behind node 255", past_255},
  };
  host().Init(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host().WriteFile("NODEIDX2.TCH", c.node_bytes);
    auto before = Snapshot();
    console_.lines.clear();

    NodeChoice choice = ChooseNode({work_dir()}, work_dir() + "/", files_, console_);
    EXPECT_FALSE(choice.proceed);
    EXPECT_EQ(choice.exit_code, kNoFreeNodeExitCode);
    EXPECT_NE(kNoFreeNodeExitCode, 0);
    ASSERT_EQ(console_.lines.size(), 2u);
    EXPECT_EQ(console_.lines[0],
              "Error: No free node was found in the " + upper_work_path() + "NODEIDX2.TCH file!");
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(StartUpTest, SearchWithoutTheActivityFileIsFatal) {
  // Start-up found it, then it went: opening it for the search is a fatal open.
  try {
    ChooseNode({work_dir()}, work_dir() + "/", files_, console_);
    ADD_FAILURE() << "no fatal error";
  } catch (const platform::FatalError& error) {
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.operation, "open");
  }
}

}  // namespace
}  // namespace lifecycle
