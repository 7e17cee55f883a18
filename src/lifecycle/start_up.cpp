#include "lifecycle/start_up.h"

#include <array>

#include "hostlink/records.h"
#include "hostlink/text.h"

namespace lifecycle {
namespace {

constexpr std::array<std::string_view, 5> kBanner{
    "",
    "VELDRA v2.00",
    "Blackjack game module for the KAV conference host",
    "Six decks, up to six hands a player; the dealer joins KAV as a node of its own",
    "",
};

constexpr std::array<std::string_view, 10> kUsage{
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

std::string UpperCasePath(const std::string& work_path) {
  return hostlink::UpperCaseText(hostlink::Text(work_path)).str();
}

void PrintMissingFile(platform::Console& console, std::string_view file,
                      const std::string& work_path) {
  console.WriteLine("Error: The " + std::string(file) + " file was not found in the " +
                    UpperCasePath(work_path) + " directory!");
  console.WriteLine("Make sure KAV uses the same work path and has been previously run or is");
  console.WriteLine("currently running.");
}

// The first node from 1 on whose byte is 0; 0 when the file ends, or node 255 is passed,
// without one.
uint8_t FirstFreeNode(const std::string& path, const platform::Files& files) {
  platform::RecordFile file = platform::RecordFile::Open(files, path, hostlink::kFlagRecordSize);
  uint8_t free_node = 0;
  for (int node = 1; node <= 255 && free_node == 0; ++node) {
    file.Seek(node);
    if (file.Eof()) break;
    std::array<uint8_t, 1> byte{};
    if (!file.Read(byte)) break;  // gone behind the end meanwhile
    if (byte[0] == 0) free_node = static_cast<uint8_t>(node);
  }
  file.Close();
  return free_node;
}

}  // namespace

std::string WorkPathOf(std::string_view argument) {
  std::string path(argument);
  if (path.empty() || path.back() != kPathSeparator) path += kPathSeparator;
  return path;
}

StartUpResult StartUp(const Arguments& args, const platform::Files& files,
                      platform::Console& console) {
  for (std::string_view line : kBanner) console.WriteLine(line);
  if (args.empty()) {
    for (std::string_view line : kUsage) console.WriteLine(line);
    return {};
  }
  StartUpResult result;
  result.work_path = WorkPathOf(args[0]);
  for (const char* name : {hostlink::kNodeIndexFile, hostlink::kNodeActivityFile}) {
    if (!files.FileExists(result.work_path + name)) {
      PrintMissingFile(console, name, result.work_path);
      return {};
    }
  }
  result.proceed = true;
  return result;
}

NodeChoice ChooseNode(const Arguments& args, const std::string& work_path,
                      const platform::Files& files, platform::Console& console) {
  NodeChoice choice;
  if (args.size() >= 2) {
    int32_t forced = 0;
    if (!hostlink::ParseWholeNumber(args[1], &forced) || forced < 1 || forced > 255) {
      console.WriteLine("Invalid forced node passed!");
      console.WriteLine("Node must be from 1 to 255");
      return choice;
    }
    choice.node = static_cast<uint8_t>(forced);
  } else {
    choice.node = FirstFreeNode(work_path + hostlink::kNodeActivityFile, files);
    if (choice.node == 0) {
      console.WriteLine("Error: No free node was found in the " + UpperCasePath(work_path) +
                        hostlink::kNodeActivityFile + " file!");
      console.WriteLine("Free a node in KAV, or force one on the command line.");
      choice.exit_code = kNoFreeNodeExitCode;
      return choice;
    }
  }
  choice.proceed = true;
  return choice;
}

}  // namespace lifecycle
