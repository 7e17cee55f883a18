/*
 * Checks start-up by calling its functions directly and comparing the collected lines, exit codes
 * and results. ReadCommandLine and WorkPathOf are tested as plain functions; the StartUp tests use
 * a fixture whose consoles `out_` and `err_` record lines, whose `print_` stands for the settings
 * output, and whose work directory each test fills with index files as needed. Most tests walk a
 * table of cases in one fixture, so they clear the recorded lines and rewrite or remove the files
 * between cases. Expected messages are largely spelled out as literals, so a change of wording in
 * start-up has to be repeated here.
 */
#include "lifecycle/start_up.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/start_up_fixture.h"

namespace lifecycle {
namespace {

// A copy of the usage in start_up.cpp, which is hidden there in an unnamed namespace. It leaves
// out the first line, since that differs by error; Lines() puts it in front.
const std::vector<std::string> kUsage = {
    "",
    "Usage: VELDRA <work path> [<node>]",
    "",
    "<work path>  Is the path to KAV's work directory.",
    "<node>       Is optional and if given will force VELDRA to use the node even",
    "             if it is already taken.",
    "",
    "Eg: veldra /srv/kav/work",
    "For further help refer to the manual page veldra(1): man veldra",
};

std::vector<std::string> Lines(std::string first, const std::vector<std::string>& rest) {
  std::vector<std::string> lines{std::move(first)};
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

// `path` must end in the separator, because start-up prints the work path in that form.
std::vector<std::string> MissingLines(const std::string& file, const std::string& path) {
  return {"Error: The " + file + " file was not found in the " + path + " directory!",
          "Make sure KAV uses the same work path and has been previously run or is",
          "currently running."};
}

// Compares all four fields in every case, so a case also proves what must stay empty: "-x /w -3"
// gives the unknown option "-x" and still collects "/w" and "-3" as operands, in order.
TEST(CommandLineTest, OptionsOperandsAndTheEndOfOptions) {
  using Request = CommandLine::Request;
  struct Case {
    Arguments args;
    Request request;
    std::vector<std::string> operands;
    std::string unknown;
    std::string settings_file;
  };
  // Each entry lists the arguments, then the expected request, operands, unknown option and
  // settings file. The entries with "/w" in front show that an operand ends the options: "--config
  // a.toml" after it becomes two more operands and no settings file is set. With "--config" in
  // front of "/w" the same two words name the file.
  const Case cases[] = {
      {{}, Request::kRun, {}, "", ""},
      {{"--config", "a.toml", "/w"}, Request::kRun, {"/w"}, "", "a.toml"},
      {{"--config=a.toml", "--config", "b.toml", "/w"}, Request::kRun, {"/w"}, "", "b.toml"},
      {{"--config", "--print-config"}, Request::kRun, {}, "", "--print-config"},  // a file name
      {{"--print-config", "--config", "a.toml"}, Request::kPrintConfig, {}, "", "a.toml"},
      {{"/w", "--config", "a.toml"}, Request::kRun, {"/w", "--config", "a.toml"}, "", ""},
      {{"--config"}, Request::kNoSettingsFile, {}, "", ""},
      {{"--config="}, Request::kNoSettingsFile, {}, "", ""},
      {{"/w", "7", "x"}, Request::kRun, {"/w", "7", "x"}, "", ""},
      {{"-h"}, Request::kHelp, {}, "", ""},
      {{"/w", "--help"}, Request::kRun, {"/w", "--help"}, "", ""},  // after an operand: operands
      {{"--version", "/w"}, Request::kVersion, {"/w"}, "", ""},
      {{"--help", "--bogus"}, Request::kHelp, {}, "", ""},  // the first request counts
      {{"-dir"}, Request::kUnknownOption, {}, "-dir", ""},
      {{"/w", "-3"}, Request::kRun, {"/w", "-3"}, "", ""},
      {{"/w", "-3", "-x"}, Request::kRun, {"/w", "-3", "-x"}, "", ""},
      {{"-x", "/w", "-3"}, Request::kUnknownOption, {"/w", "-3"}, "-x", ""},
      {{"--", "-dir"}, Request::kRun, {"-dir"}, "", ""},
      {{"--", "--help", "--"}, Request::kRun, {"--help", "--"}, "", ""},
      {{"/w", "--", "-3"}, Request::kRun, {"/w", "--", "-3"}, "", ""},
      {{"-"}, Request::kRun, {"-"}, "", ""},  // a lone dash is no option
  };
  for (const Case& c : cases) {
    // All cases share the expectations below, so the arguments are added to a failure message to
    // tell which case broke.
    SCOPED_TRACE(testing::PrintToString(c.args));
    const CommandLine line = ReadCommandLine(c.args);
    EXPECT_EQ(line.request, c.request);
    EXPECT_EQ(line.operands, c.operands);
    EXPECT_EQ(line.unknown_option, c.unknown);
    EXPECT_EQ(line.settings_file, c.settings_file);
  }
}

// Two cases pass a work path as well, which shows that an option error is reported even when the
// operands would do. The banner is expected on `out_` in every case, although the command line is
// refused.
TEST_F(StartUpTest, BannerComesFirstThenUsageOnTheErrorStream) {
  struct Case {
    Arguments args;
    std::vector<std::string> err;
  };
  const Case cases[] = {
      {{}, Lines("Command line parameter(s) missing!", kUsage)},
      {{"-x", work_dir()},
       Lines("Unknown option -x (a work path that begins with \"-\" goes after \"--\")!", kUsage)},
      {{"--config"}, Lines("The option --config needs the name of the settings file!", kUsage)},
      {{"--config=", work_dir()},
       Lines("The option --config needs the name of the settings file!", kUsage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The consoles gather lines across calls, so without clearing them the second case would see
    // ten banner lines.
    out_.lines.clear();
    err_.lines.clear();
    Step<Started> result = StartUp(c.args, files_, out_, err_, print_);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.exit_code(), kExitUsage);
    // The named constant alone would follow any change of its value; the literal pins the number
    // that the calling shell or service sees.
    EXPECT_EQ(result.exit_code(), 64);
    // ASSERT stops the test here on a wrong count, because the lines below index into the vector.
    ASSERT_EQ(out_.lines.size(), 5u);
    EXPECT_EQ(out_.lines[0], "");
    EXPECT_EQ(out_.lines[1], "VELDRA v2.00");
    // The two descriptive lines only have to be there; their wording is free to change.
    EXPECT_FALSE(out_.lines[2].empty());
    EXPECT_FALSE(out_.lines[3].empty());
    EXPECT_EQ(out_.lines[4], "");
    EXPECT_EQ(err_.lines, c.err);
  }
}

// Neither request prints the banner: the help starts with its usage line, and the version is the
// only line on `out_`.
TEST_F(StartUpTest, HelpAndVersionGoToStandardOutputAndEndInOrder) {
  Step<Started> help = StartUp({"--help"}, files_, out_, err_, print_);
  EXPECT_FALSE(help);
  EXPECT_EQ(help.exit_code(), 0);
  EXPECT_TRUE(err_.lines.empty());
  ASSERT_FALSE(out_.lines.empty());
  EXPECT_EQ(out_.lines[0], "Usage: VELDRA <work path> [<node>]");
  // Joined into one text so that a part may stand on any line of the help; the layout can change
  // as long as each part is still mentioned.
  std::string text;
  for (const std::string& line : out_.lines) text += line + "\n";
  for (const char* part : {"<work path>", "<node>", "SIGTERM", "SIGINT", "SIGHUP", "--version",
                           "veldra /srv/kav/work", "veldra(1)"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;

  out_.lines.clear();
  Step<Started> version = StartUp({"--version", "/w"}, files_, out_, err_, print_);
  EXPECT_FALSE(version);
  EXPECT_EQ(version.exit_code(), 0);
  ASSERT_EQ(out_.lines.size(), 1u);
  // std::regex, not MatchesRegex: GoogleTest's own regular expressions on Windows know no [0-9].
  EXPECT_TRUE(std::regex_match(out_.lines[0], std::regex("veldra [0-9]+\\.[0-9]+\\.[0-9]+")))
      << out_.lines[0];
  EXPECT_TRUE(err_.lines.empty());
}

// A settings file is read after the usage is checked and before the work directory is looked
// at; its faults go to the error stream, and --print-config writes nothing else but the file.
TEST_F(StartUpTest, TheSettingsFileIsReadBeforeTheWorkDirectoryAndPrintedOnRequest) {
  const std::string good = dir_.path() + "good.toml";
  const std::string bad = dir_.path() + "bad.toml";
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before StartUp reads it.
  std::ofstream(good) << "[table]\nminimum_bet = 5\n";
  std::ofstream(bad) << "[table]\nminimum_bet = 0\n";
  const std::vector<std::string> bad_lines = {
      bad +
      ":2: table.minimum_bet = 0: must be 1 to 255 Cyberdollars, and at most maximum_bet "
      "(100), and at most default_bet (10)"};

  // The work directory has no index files yet. Since only the settings fault appears, the settings
  // must have been read first.
  Step<Started> refused = StartUp({"--config", bad, work_dir()}, files_, out_, err_, print_);
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.exit_code(), kExitUsage);
  EXPECT_EQ(refused.exit_code(), 64);
  EXPECT_TRUE(LinesAfterBanner().empty());
  EXPECT_EQ(err_.lines, bad_lines) << "no word of the missing NODEIDX.TCH";

  // One record of 124 bytes, and two records of one byte. No node is forced here, so it is enough
  // that the files exist.
  host().WriteFile("NODEIDX.TCH", std::vector<uint8_t>(124, 0));
  host().WriteFile("NODEIDX2.TCH", {0, 0});
  err_.lines.clear();
  const Step<Started> started =
      StartUp({"--config=" + good, work_dir()}, files_, out_, err_, print_);
  EXPECT_TRUE(started);
  EXPECT_TRUE(err_.lines.empty());
  EXPECT_EQ(started->settings_file, good);
  EXPECT_EQ(started->settings.table.minimum_bet, 5);
  // A setting the file does not mention keeps its default.
  EXPECT_EQ(started->settings.table.maximum_bet, table::kMaximumBet);
  EXPECT_EQ(SettingsLine(started->settings_file), "Settings: " + good);
  const Step<Started> plain = StartUp({work_dir()}, files_, out_, err_, print_);
  EXPECT_TRUE(plain->settings_file.empty());
  EXPECT_EQ(plain->settings.table, table::TableSettings{});
  EXPECT_EQ(SettingsLine(plain->settings_file), "Settings: none (every value at its default)");

  // The empty name stands for a run without --config, so the same expectations cover the defaults
  // and a file.
  for (const std::string& file : {std::string(), good}) {
    SCOPED_TRACE(file);
    out_.lines.clear();
    Arguments args{"--print-config"};
    if (!file.empty()) args.insert(args.end(), {"--config", file});
    printed_.clear();
    const Step<Started> printed = StartUp(args, files_, out_, err_, print_);
    EXPECT_FALSE(printed);
    EXPECT_EQ(printed.exit_code(), 0);
    // Starts from the defaults and changes just the one value that good.toml sets, then compares
    // the whole printed text.
    Settings expected;
    if (!file.empty()) expected.table.minimum_bet = 5;
    EXPECT_EQ(printed_, PrintSettings(expected));
    // The settings text leaves through `print_` alone. A banner on `out_` would mix with it on
    // standard output.
    EXPECT_TRUE(out_.lines.empty());
    EXPECT_TRUE(err_.lines.empty());
  }
  out_.lines.clear();
  printed_.clear();
  const Step<Started> not_printed =
      StartUp({"--print-config", "--config", bad}, files_, out_, err_, print_);
  EXPECT_EQ(not_printed.exit_code(), 64);
  // A faulty file stops the request before `print_` is called, so no partial settings are written.
  EXPECT_TRUE(printed_.empty());
  EXPECT_TRUE(out_.lines.empty());
  EXPECT_EQ(err_.lines, bad_lines);

  // An output that does not take the whole file is a fault of its own.
  err_.lines.clear();
  // Replaces the fixture's printer with one that reports failure; nothing after this call needs
  // the old one.
  print_ = [](std::string_view) { return false; };
  const Step<Started> unwritten = StartUp({"--print-config"}, files_, out_, err_, print_);
  EXPECT_EQ(unwritten.exit_code(), 64);
  EXPECT_EQ(err_.lines, std::vector<std::string>{
                            "Error: The settings could not be written to standard output!"});
}

// With both files missing only NODEIDX.TCH is reported, as the files are looked for in that order
// and the first miss ends start-up.
TEST_F(StartUpTest, MissingIndexFilesAreNamedWithThePathAsTyped) {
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
    // Clears what the previous case left behind, so that each case starts with neither file.
    // Removing a file that is not there just returns false and does not throw.
    std::filesystem::remove(work_dir() + "/NODEIDX.TCH");
    std::filesystem::remove(work_dir() + "/NODEIDX2.TCH");
    if (c.make_index) host().WriteFile("NODEIDX.TCH", std::vector<uint8_t>(124, 0));
    if (c.make_activity) host().WriteFile("NODEIDX2.TCH", {0, 0});
    out_.lines.clear();
    err_.lines.clear();

    Step<Started> result = StartUp({work_dir()}, files_, out_, err_, print_);
    EXPECT_TRUE(LinesAfterBanner().empty());
    if (c.missing == nullptr) {
      EXPECT_TRUE(result);
      // A Step that holds a value gives 0 as its exit code.
      EXPECT_EQ(result.exit_code(), 0);
      EXPECT_EQ(result->work_path, work_dir() + "/");
      EXPECT_TRUE(err_.lines.empty());
    } else {
      EXPECT_FALSE(result);
      EXPECT_EQ(result.exit_code(), kExitNoNode);
      EXPECT_EQ(result.exit_code(), 1);
      EXPECT_EQ(err_.lines, MissingLines(c.missing, work_dir() + "/"));
    }
  }
}

// "0" is a whole number but lies below the lowest node, 1. Only the node message may appear, since
// the operands are checked before the directory.
TEST_F(StartUpTest, AnInvalidNodeIsReportedBeforeMissingIndexFiles) {
  // An empty directory: both index files missing.
  const Step<Started> result = StartUp({work_dir(), "0"}, files_, out_, err_, print_);
  EXPECT_FALSE(result);
  EXPECT_EQ(result.exit_code(), kExitUsage);
  EXPECT_EQ(err_.lines, kInvalidNode);
}

TEST_F(StartUpTest, StartUpLooksAtNoOtherFileAndIgnoresFurtherArguments) {
  // Eight records in each file make node 7 the last one the host has, so the forced node below
  // just fits.
  host().WriteFile("NODEIDX.TCH", std::vector<uint8_t>(8 * 124, 0));
  host().WriteFile("NODEIDX2.TCH", std::vector<uint8_t>(8, 0));
  Step<Started> result = StartUp({work_dir() + "/", "7", "extra"}, files_, out_, err_, print_);
  EXPECT_TRUE(result);
  EXPECT_EQ(result->work_path, work_dir() + "/");  // already ends in the separator: unchanged
  EXPECT_EQ(result->forced_node, 7);
  // The leading "--" only ends the options and is not kept as an operand, so the directory comes
  // first and no node is forced.
  result = StartUp({"--", work_dir()}, files_, out_, err_, print_);
  EXPECT_TRUE(result);
  EXPECT_EQ(result->forced_node, std::nullopt);
}

// The root "/" already ends in the separator and must not become "//".
TEST(WorkPathTest, SeparatorIsAppendedOnceAndCaseKept) {
  EXPECT_EQ(WorkPathOf("/srv/Chat/work"), "/srv/Chat/work/");
  EXPECT_EQ(WorkPathOf("/srv/Chat/work/"), "/srv/Chat/work/");
  EXPECT_EQ(WorkPathOf("work"), "work/");
  EXPECT_EQ(WorkPathOf("/"), "/");
}

// A forced node behind the end of either index file is one the host does not have: refused as a
// usage error that names the node and the host's nodes, before anything is touched.
TEST_F(StartUpTest, AForcedNodeTheHostLacksIsRefusedBeforeAnythingIsTouched) {
  struct Case {
    const char* forced;
    int index_records;     // NODEIDX.TCH
    int activity_records;  // NODEIDX2.TCH
    const char* line;      // nullptr: taken
  };
  // The shorter file decides. For node 3 with 9 and 3 records, 3 < 3 fails, NODEIDX2.TCH is named,
  // and 3 records less the one of node 0 leave 2 nodes. With 5 records in both, node 4 is taken
  // and node 5 refused. An empty file gives "no node", not a count of -1.
  const Case cases[] = {
      {"4", 5, 5, nullptr},
      {"7", 5, 5, "Node 7 is behind the end of {}NODEIDX.TCH: the host has 4 nodes, 1 to 4."},
      {"5", 5, 5, "Node 5 is behind the end of {}NODEIDX.TCH: the host has 4 nodes, 1 to 4."},
      {"3", 9, 3, "Node 3 is behind the end of {}NODEIDX2.TCH: the host has 2 nodes, 1 to 2."},
      {"2", 2, 9, "Node 2 is behind the end of {}NODEIDX.TCH: the host has 1 node, node 1."},
      {"1", 0, 9, "Node 1 is behind the end of {}NODEIDX.TCH: the host has no node."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forced);
    host().WriteFile("NODEIDX.TCH",
                     std::vector<uint8_t>(static_cast<size_t>(c.index_records) * 124, 0));
    host().WriteFile("NODEIDX2.TCH",
                     std::vector<uint8_t>(static_cast<size_t>(c.activity_records), 0));
    // Taken after the case's own files are written, so a difference at the end can only come from
    // StartUp.
    const auto before = Snapshot();
    err_.lines.clear();
    const Step<Started> result = StartUp({work_dir(), c.forced}, files_, out_, err_, print_);
    if (c.line == nullptr) {
      EXPECT_TRUE(result);
      EXPECT_TRUE(err_.lines.empty());
      continue;
    }
    std::string line = c.line;
    // The work directory is known only at run time, so the table holds "{}" where the path
    // belongs.
    line.replace(line.find("{}"), 2, work_dir() + "/");
    EXPECT_FALSE(result);
    EXPECT_EQ(result.exit_code(), kExitUsage);
    EXPECT_EQ(err_.lines, (std::vector<std::string>{"Invalid forced node passed!", line}));
    EXPECT_EQ(Snapshot(), before);
  }
}

}  // namespace
}  // namespace lifecycle
