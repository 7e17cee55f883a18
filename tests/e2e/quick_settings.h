// The dealer's settings for the tests that play whole games: a pause of 2 s before each deal
// instead of 20, and a turn clock of 10, 20 and 30 s instead of 60, 90 and 125, so that a game
// begins as soon as its players sit down. A few tests keep the defaults, to show them.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "host_files.h"

namespace kav {

inline constexpr const char* kQuickSettings =
    "[timing]\n"
    "new_game_delay = 1\n"
    "first_reminder = 10\n"
    "second_reminder = 20\n"
    "turn_time_limit = 30\n";

// The dealer's options that hand it `text` as its settings file, written to a folder of its own
// for the run of the test (none of the work directory's files).
inline std::vector<std::string> SettingsOptions(const std::string& text = kQuickSettings) {
  static const TempDir folder;
  static int files = 0;
  const std::string path = folder.path() + "settings" + std::to_string(++files) + ".toml";
  std::ofstream(path) << text;
  return {"--config", path};
}

// `options` and then `operands`, for the dealer's command line after its program.
inline std::vector<std::string> Joined(std::vector<std::string> options,
                                       const std::vector<std::string>& operands) {
  options.insert(options.end(), operands.begin(), operands.end());
  return options;
}

}  // namespace kav
