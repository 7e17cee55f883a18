// The operator's settings: what a settings file (TOML) may set, how it is read and checked, and
// how the settings in force are written out again as such a file.
//
// Every key is one entry of SettingKeys(): its section and name, the kind of its value, what it
// means, its range and its place in Settings. Reading, checking, --print-config and the list in the
// manual page all follow that table, so a new key is one entry there (and a field in Settings, or
// in the plain struct of the part it is for); a new section is one entry of SettingSections() as
// well.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "table/table_state.h"

namespace lifecycle {

// Everything the operator can set, as plain values, each at its default until a file says
// otherwise.
struct Settings {
  table::TableSettings table;
  // The receivers' settle time: the longest time the host takes to write one record; a record
  // that reads the same twice this far apart is whole. The host link's `settle`.
  std::chrono::milliseconds settle{20};
  // Whether the plain console lines (a log, the journal) carry the idle table's deal attempts,
  // two lines each time it waits its turn again with nobody there; the status screen always
  // shows them.
  bool idle_lines = true;
  // The bank that keeps each player's Cyberdollars by his handle: an SQLite file's path. Empty:
  // no bank, every balance lives in memory for the run, by node.
  std::string bank_path;
};

// A key's value: a whole number, a truth value or a text.
using SettingValue = std::variant<int64_t, bool, std::string>;

// What a key holds: the alternative of SettingValue that its get returns and its set takes.
enum class SettingKind { kWholeNumber, kTruth, kText };

struct SettingSection {
  const char* name;     // "timing", written [timing]
  const char* meaning;  // the comment above it in --print-config
};

struct SettingKey {
  const char* section;  // one of SettingSections()
  const char* name;     // "turn_time_limit"
  SettingKind kind;
  const char* meaning;  // what it is for, one sentence
  // Whole numbers only: the range (inclusive) and what is counted ("seconds").
  int64_t least = 0;
  int64_t most = 0;
  const char* unit = "";
  SettingValue (*get)(const Settings&) = nullptr;
  void (*set)(Settings&, const SettingValue&) = nullptr;

  std::string FullName() const { return std::string(section) + "." + name; }
};

// Two whole-number keys whose values must keep an order: lower < upper (strict), else <=.
struct SettingRelation {
  const SettingKey* lower;  // entries of SettingKeys()
  const SettingKey* upper;
  bool strict;
};

std::span<const SettingSection> SettingSections();
std::span<const SettingKey> SettingKeys();
// Each relation names its keys by section and name where it is written; a name that is not in
// SettingKeys(), or a key that is no whole number, does not build.
std::span<const SettingRelation> SettingRelations();

// What reading a settings file gave: the settings, or the faults that refuse them, one line
// each ("veldra.toml:7: timing.turn_time_limit = 5: must be ..."), in the order of the file.
// A fault line holds no control byte: one that the file or its name has is shown as \u001B.
struct SettingsReading {
  Settings settings;
  std::vector<std::string> faults;
  bool ok() const { return faults.empty(); }
};

// The settings in `text`, the contents of the file `path` (named so in the faults). Every key
// left out keeps its default. Faults: text that is not TOML (with a hint when a text key's value
// lacks its double quotes), a section or key that does not exist, a value of the wrong kind, out
// of its range, a text with a NUL in it, or a value against a relation with another key.
SettingsReading ReadSettings(std::string_view path, std::string_view text);

// The file at `path`, read (platform::ReadTextFile) and then as ReadSettings; a file that cannot
// be read, or is longer than kLongestSettingsFile, is a fault.
inline constexpr size_t kLongestSettingsFile = 65536;
SettingsReading LoadSettingsFile(const std::string& path);

// `settings` as a settings file, every key with a comment (its meaning, range and default), that
// ReadSettings reads back to the same settings.
std::string PrintSettings(const Settings& settings);

}  // namespace lifecycle
