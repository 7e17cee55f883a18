/*
 * Describes the dealer's settings in constant tables and uses them both to read a TOML file and to
 * print one. kKeys gives a key its kind, range, text and access functions, and kRelations binds
 * pairs of number keys to each other. ReadSettings parses the text, passes each known key to a
 * Checker, then checks the relations and returns either the settings or the faults sorted by line.
 * LoadSettingsFile puts the reading of the disk file in front of that. PrintSettings walks the
 * same tables, so a new entry in kKeys shows up in checks, fault texts and print-out alike.
 */
#include "lifecycle/settings.h"

#include <toml++/toml.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <type_traits>
#include <utility>

#include "platform/dos_error.h"
#include "platform/text_file.h"

namespace lifecycle {
namespace {

// A whole-number key of TableSettings.
template <auto field>
SettingValue GetTableNumber(const Settings& settings) {
  // Widened to int64_t so that number fields of any width travel in the same alternative of
  // SettingValue.
  return static_cast<int64_t>(settings.table.*field);
}
template <auto field>
void SetTableNumber(Settings& settings, const SettingValue& value) {
  using Number = std::remove_reference_t<decltype(settings.table.*field)>;
  // The cast does not check for overflow. It relies on Checker::Take having compared the value
  // with least and most first, so a key's range must fit its field's type. std::get throws if the
  // value is not a whole number.
  settings.table.*field = static_cast<Number>(std::get<int64_t>(value));
}
// The field is a template argument, so each key gets its own plain functions with nothing
// captured, and kKeys can stay a compile-time constant.
template <auto field>
constexpr SettingKey TableNumber(const char* section, const char* name, const char* meaning,
                                 int64_t least, int64_t most, const char* unit) {
  return {section,
          name,
          SettingKind::kWholeNumber,
          meaning,
          least,
          most,
          unit,
          &GetTableNumber<field>,
          &SetTableNumber<field>};
}

using table::TableSettings;

// The order here is the order of the printed sections. A key's section must be listed: otherwise
// ReadSettings rejects it as unknown and PrintSettings leaves the key out.
constexpr SettingSection kSections[] = {
    {"table", "The table's money, in Cyberdollars."},
    {"timing", "The table's clock, in seconds as the dealer counts them."},
    {"host", "How the dealer reads the host's files."},
    {"console", "What the operator's console writes."},
    {"bank", "The bank that keeps each player's Cyberdollars across visits and restarts."},
};

// To add a key: one entry here, in its section's place (the order of --print-config), and its
// field where the part it is for reads it. A whole number gives its range and unit; a truth
// value or a text gives none (least, most and unit stay empty).
constexpr SettingKey kKeys[] = {
    TableNumber<&TableSettings::starting_balance>(
        "table", "starting_balance",
        "Every player's balance when he first sits down, and again once he has left the host; "
        "with a bank, the balance that a new account opens with (an account keeps its own).",
        0, 65535, "Cyberdollars"),
    TableNumber<&TableSettings::default_bet>(
        "table", "default_bet", "Every player's bet until he sets his own with /BJ BET.", 1, 255,
        "Cyberdollars"),
    TableNumber<&TableSettings::minimum_bet>(
        "table", "minimum_bet", "The smallest bet that /BJ BET accepts.", 1, 255, "Cyberdollars"),
    TableNumber<&TableSettings::maximum_bet>(
        "table", "maximum_bet", "The largest bet that /BJ BET accepts.", 1, 255, "Cyberdollars"),
    TableNumber<&TableSettings::new_game_delay>(
        "timing", "new_game_delay",
        "A deal is tried once more than this many seconds have passed since the last game (or "
        "since the last deal that found nobody): 19 deals every 20 seconds.",
        0, 65534, "seconds"),
    TableNumber<&TableSettings::first_reminder>(
        "timing", "first_reminder",
        "The seconds of a turn after which the player is reminded that it is his turn.", 1, 65533,
        "seconds"),
    TableNumber<&TableSettings::second_reminder>(
        "timing", "second_reminder", "The seconds of a turn after which he is reminded again.", 2,
        65534, "seconds"),
    TableNumber<&TableSettings::turn_time_limit>(
        "timing", "turn_time_limit",
        "The seconds of a turn after which the player is thrown out of the game.", 3, 65535,
        "seconds"),
    {"host", "settle_ms", SettingKind::kWholeNumber,
     "The longest time the host takes to write one record: a record that reads the same "
     "twice this far apart is taken as whole.",
     1, 1000, "milliseconds",
     [](const Settings& s) -> SettingValue { return static_cast<int64_t>(s.settle.count()); },
     [](Settings& s, const SettingValue& v) {
       // The number is taken as milliseconds, matching the count() that the getter above returns.
       s.settle = std::chrono::milliseconds(std::get<int64_t>(v));
     }},
    {"console", "idle_lines", SettingKind::kTruth,
     "Whether the plain console lines (a log file, the journal) carry the idle table's deal "
     "attempts (\"Starting a new blackjack game\", \"No players.\") each time it deals to "
     "nobody; the status screen shows them either way.",
     0, 0, "", [](const Settings& s) -> SettingValue { return s.idle_lines; },
     [](Settings& s, const SettingValue& v) { s.idle_lines = std::get<bool>(v); }},
    {"bank", "path", SettingKind::kText,
     "The bank's SQLite file, made when it does not exist, or the URL of a PostgreSQL "
     "database (postgresql://USER@HOST/DATABASE); empty for no bank, so that balances are "
     "kept by node and only for the run.",
     0, 0, "", [](const Settings& s) -> SettingValue { return s.bank_path; },
     [](Settings& s, const SettingValue& v) { s.bank_path = std::get<std::string>(v); }},
};

// The whole-number key `name` of `section` in kKeys. Evaluated while building: a name that is
// not there, or a key of another kind, is no constant and stops the build.
consteval const SettingKey* NumberKey(std::string_view section, std::string_view name) {
  // Returns a pointer into kKeys itself. RelationPhrases compares keys by address, so a relation
  // must point at the entry and not at a copy of it.
  for (const SettingKey& key : kKeys) {
    if (section == key.section && name == key.name) {
      if (key.kind != SettingKind::kWholeNumber) throw "a relation binds whole numbers only";
      return &key;
    }
  }
  throw "no such setting";
}

// minimum_bet against maximum_bet follows from the other two bet relations, but those are skipped
// when default_bet is at fault, and this one still holds then. The last field asks for strictly
// below. The ranges of the turn times are staggered to leave room for that: first_reminder at its
// most, 65533, still allows 65534 and 65535 for the two after it.
constexpr SettingRelation kRelations[] = {
    {NumberKey("table", "minimum_bet"), NumberKey("table", "maximum_bet"), false},
    {NumberKey("table", "minimum_bet"), NumberKey("table", "default_bet"), false},
    {NumberKey("table", "default_bet"), NumberKey("table", "maximum_bet"), false},
    {NumberKey("timing", "first_reminder"), NumberKey("timing", "second_reminder"), true},
    {NumberKey("timing", "second_reminder"), NumberKey("timing", "turn_time_limit"), true},
};

}  // namespace

std::span<const SettingSection> SettingSections() {
  return kSections;
}

std::span<const SettingKey> SettingKeys() {
  return kKeys;
}

std::span<const SettingRelation> SettingRelations() {
  return kRelations;
}

namespace {

// Expects the section and the name joined by a dot, as in "bank.path", in exactly the case of the
// table. Gives null for an unknown name; otherwise the pointer is into kKeys and stays valid for
// the whole run.
const SettingKey* FindKey(std::string_view full_name) {
  for (const SettingKey& key : SettingKeys())
    if (key.FullName() == full_name) return &key;
  return nullptr;
}

// `other` as `key`'s comment or fault names it: without its section when it shares key's.
std::string NameBeside(const SettingKey& key, const SettingKey& other) {
  // Made a string_view so that the texts are compared and not two pointers.
  return std::string_view(key.section) == other.section ? other.name : other.FullName();
}

// The relations that bind `key`, as "and at least minimum_bet" phrases; with `in_force`, each
// followed by the other key's value in it: "(10)".
std::string RelationPhrases(const SettingKey& key, const Settings* in_force) {
  std::string phrases;
  for (const SettingRelation& relation : SettingRelations()) {
    // A key can be the lower side of one relation and the upper side of another. For default_bet
    // the result is ", and at least minimum_bet, and at most maximum_bet"; for a key without
    // relations it is empty. The leading comma lets it follow directly after the range.
    const bool lower = &key == relation.lower;
    if (!lower && &key != relation.upper) continue;
    const SettingKey& other = lower ? *relation.upper : *relation.lower;
    phrases += lower ? (relation.strict ? ", and below " : ", and at most ")
                     : (relation.strict ? ", and above " : ", and at least ");
    phrases += NameBeside(key, other);
    // std::get cannot fail here, since NumberKey admits whole-number keys only.
    if (in_force != nullptr)
      phrases += " (" + std::to_string(std::get<int64_t>(other.get(*in_force))) + ")";
  }
  return phrases;
}

// What `key` may hold: "1 to 255 Cyberdollars, and at least minimum_bet (10)".
std::string Allowed(const SettingKey& key, const Settings* in_force) {
  // These two kinds return first because their least, most and unit are empty and would print as a
  // meaningless range.
  if (key.kind == SettingKind::kTruth) return "true or false";
  if (key.kind == SettingKind::kText) return "a text in double quotes";
  return std::to_string(key.least) + " to " + std::to_string(key.most) + " " + key.unit +
         RelationPhrases(key, in_force);
}

bool IsControlByte(char c) {
  // Plain char may be signed, and a UTF-8 byte such as 0xC3 would then be negative and pass as
  // below 0x20. As unsigned it is 195 and is left alone.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// A control byte as TOML writes it in a basic string: \u001B.
std::string Escape(char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(c);
  return std::string("\\u00") + kHex[byte >> 4] + kHex[byte & 15];
}

// A text as a TOML basic string.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    // In a basic string a quote would end the text and a backslash would start an escape, so both
    // get a backslash in front: a"b is written "a\"b".
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (IsControlByte(c)) {
      quoted += Escape(c);
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// A fault line as the operator's terminal may show it: every control byte escaped.
std::string FaultLine(std::string_view text) {
  std::string line;
  for (const char c : text) line += IsControlByte(c) ? Escape(c) : std::string(1, c);
  return line;
}

std::string ValueText(const SettingValue& value) {
  if (const auto* number = std::get_if<int64_t>(&value)) return std::to_string(*number);
  if (const auto* truth = std::get_if<bool>(&value)) return *truth ? "true" : "false";
  return Quoted(std::get<std::string>(value));
}

// A node of the file as it reads there, for a fault: 5, "ten", [1, 2].
std::string NodeText(const toml::node& node) {
  std::ostringstream text;
  // Tested before the visit, which would otherwise write out the whole contents of the section
  // into the fault line.
  if (node.is_table()) return "a section";
  node.visit([&text](const auto& value) { text << value; });
  return text.str();
}

// The node's value as a value of `key`'s type; none when it is of another type.
std::optional<SettingValue> ValueOf(const SettingKey& key, const toml::node& node) {
  // Nothing is converted: 5.0 and "5" are both refused for a whole number, because as_integer
  // gives null for a node of another type.
  switch (key.kind) {
    case SettingKind::kWholeNumber:
      if (const auto* number = node.as_integer()) return SettingValue(number->get());
      break;
    case SettingKind::kTruth:
      if (const auto* truth = node.as_boolean()) return SettingValue(truth->get());
      break;
    case SettingKind::kText:
      if (const auto* text = node.as_string()) return SettingValue(text->get());
      break;
  }
  return std::nullopt;
}

std::string_view Trimmed(std::string_view text) {
  // The carriage return is included for files with CRLF line ends, whose lines are split at the
  // line feed alone.
  const size_t first = text.find_first_not_of(" \t\r");
  // An all-blank text must return here, since substr throws when its start lies past the end.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// For a line that is not TOML: when it sets a text key to a value without quotes, what the
// operator should know ("path = /srv/bank.db: a text needs double quotes"), else empty. The key
// is found by its name on the line and the last [section] line above it.
std::string UnquotedTextHint(std::string_view text, toml::source_index line_number) {
  std::string section;
  std::string_view line;
  for (toml::source_index number = 1; number <= line_number && !text.empty(); ++number) {
    const size_t end = std::min(text.find('\n'), text.size());
    line = Trimmed(text.substr(0, end));
    // The last line may have no line feed, and end + 1 would then reach past the text.
    text.remove_prefix(std::min(end + 1, text.size()));
    // The faulty line itself is not taken as a header, and neither is an array of tables, which
    // starts with two brackets.
    if (number < line_number && line.size() > 2 && line.front() == '[' && line[1] != '[') {
      const size_t close = line.find(']');
      if (close != std::string_view::npos) section = Trimmed(line.substr(1, close - 1));
    }
  }
  // Splits at the first equals sign, so a value that contains more of them stays whole.
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  const std::string name(Trimmed(line.substr(0, equals)));
  const std::string_view value = Trimmed(line.substr(equals + 1));
  // A value that already starts with a quote has some other fault, and the hint would mislead.
  if (value.empty() || value.front() == '"' || value.front() == '\'') return {};
  // A dotted name such as bank.path already carries its section and is looked up as it stands.
  const SettingKey* key =
      FindKey(name.find('.') == std::string::npos ? section + "." + name : name);
  if (key == nullptr || key->kind != SettingKind::kText) return {};
  return " (" + std::string(line) + ": a text needs double quotes)";
}

std::string SectionNames() {
  std::string names;
  for (const SettingSection& section : SettingSections())
    names += std::string(names.empty() ? "" : ", ") + "[" + section.name + "]";
  return names;
}

std::string KeyNames(std::string_view section) {
  std::string names;
  for (const SettingKey& key : SettingKeys())
    if (section == key.section) names += std::string(names.empty() ? "" : ", ") + key.name;
  return names;
}

bool IsSection(std::string_view name) {
  return std::any_of(SettingSections().begin(), SettingSections().end(),
                     [&](const SettingSection& section) { return name == section.name; });
}

// Gathers settings and faults over one reading. Take must have seen all the keys before
// CheckRelations, which compares the final values, and Done comes last and once, because it moves
// the reading out.
class Checker {
 public:
  explicit Checker(std::string_view path) : path_(path) {}

  void Fault(toml::source_index line, const std::string& text) {
    // The whole line is escaped, path and quoted value included, since both can carry control
    // bytes to the terminal. The line number is kept beside it for the sort in Done.
    faults_.emplace_back(line,
                         FaultLine(std::string(path_) + ":" + std::to_string(line) + ": " + text));
  }

  // The key's value, checked for its type and range; kept when it passes.
  void Take(const SettingKey& key, const toml::node& node, toml::source_index line) {
    const std::optional<SettingValue> value = ValueOf(key, node);
    const bool is_number = key.kind == SettingKind::kWholeNumber;
    // A value of the wrong type is empty here and fails before std::get is reached. Truths and
    // texts have no range, so the right type is enough for them.
    const bool in_range = value && (!is_number || (std::get<int64_t>(*value) >= key.least &&
                                                   std::get<int64_t>(*value) <= key.most));
    if (!in_range) {
      // Remembered so that CheckRelations does not judge the default that is still in this key's
      // place.
      faulty_.insert(key.FullName());
      Fault(line, key.FullName() + " = " + NodeText(node) + ": must be " +
                      Allowed(key, &reading_.settings));
      return;
    }
    if (key.kind == SettingKind::kText &&
        std::get<std::string>(*value).find('\0') != std::string::npos) {
      faulty_.insert(key.FullName());
      Fault(line, key.FullName() + " = " + NodeText(node) + ": must be " +
                      Allowed(key, &reading_.settings) + " without a NUL (\\u0000)");
      return;
    }
    // Reached only after all checks of the single key, so a refused value never gets into the
    // settings.
    key.set(reading_.settings, *value);
    lines_[key.FullName()] = line;
  }

  // The relations between keys that passed, each broken one blamed on the key of the two that
  // the file set (the later one in the file when it set both), and each key blamed once.
  void CheckRelations() {
    for (const SettingRelation& relation : SettingRelations()) {
      const SettingKey& lower = *relation.lower;
      const SettingKey& upper = *relation.upper;
      // One mistake should give one fault: a key already blamed would drag its partners into
      // faults that vanish once it is corrected.
      if (faulty_.count(lower.FullName()) != 0 || faulty_.count(upper.FullName()) != 0) continue;
      const int64_t low = std::get<int64_t>(lower.get(reading_.settings));
      const int64_t high = std::get<int64_t>(upper.get(reading_.settings));
      if (relation.strict ? low < high : low <= high) continue;
      const toml::source_index lower_line = LineOf(lower), upper_line = LineOf(upper);
      const SettingKey& blamed = upper_line >= lower_line ? upper : lower;
      Fault(std::max(lower_line, upper_line),
            blamed.FullName() + " = " + ValueText(blamed.get(reading_.settings)) + ": must be " +
                Allowed(blamed, &reading_.settings));
      // minimum_bet stands in two relations; once blamed in the first it is skipped in the second.
      faulty_.insert(blamed.FullName());
    }
  }

  SettingsReading Done() {
    // Faults do not arrive in file order, because the parsed table is sorted by name and the
    // relations come last. A stable sort keeps faults of the same line in the order they were
    // found.
    std::stable_sort(faults_.begin(), faults_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& fault : faults_) reading_.faults.push_back(std::move(fault.second));
    // All or nothing: one fault puts every setting back to its default, so a half-applied file is
    // never returned.
    if (!reading_.ok()) reading_.settings = Settings{};
    return std::move(reading_);
  }

 private:
  toml::source_index LineOf(const SettingKey& key) const {
    const auto found = lines_.find(key.FullName());
    // Lines count from 1, so 0 marks a key that the file left at its default and loses to any key
    // that was set.
    return found == lines_.end() ? 0 : found->second;
  }

  // A view, not a copy: the caller's path must outlive the checker, as it does in ReadSettings.
  std::string_view path_;
  SettingsReading reading_;
  std::vector<std::pair<toml::source_index, std::string>> faults_;
  std::map<std::string, toml::source_index> lines_;  // the keys the file set, and where
  std::set<std::string> faulty_;                     // the keys already found at fault
};

}  // namespace

SettingsReading ReadSettings(std::string_view path, std::string_view text) {
  Checker checker(path);
  toml::parse_result parsed = toml::parse(text, path);
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    const toml::source_index line = error.source().begin.line;
    // A syntax error is the sole fault reported, since without a parsed table there are no keys to
    // check.
    checker.Fault(line, "not a TOML file: " + std::string(error.description()) +
                            UnquotedTextHint(text, line));
    return checker.Done();
  }
  for (auto&& [section_name, section] : parsed.table()) {
    const std::string name(section_name.str());
    const toml::source_index line = section_name.source().begin.line;
    const toml::table* keys = section.as_table();
    // Tested before the type, so that a stray top-level key such as colour = 5 is told which
    // sections exist.
    if (!IsSection(name)) {
      checker.Fault(line, name + ": no such section (the sections are " + SectionNames() + ")");
      continue;
    }
    // The name is right but a plain value stands there, as in bank = 5, so there are no keys to go
    // through.
    if (keys == nullptr) {
      checker.Fault(line,
                    name + " = " + NodeText(section) + ": must be the section [" + name + "]");
      continue;
    }
    for (auto&& [key_name, node] : *keys) {
      const std::string full = name + "." + std::string(key_name.str());
      const toml::source_index key_line = key_name.source().begin.line;
      const SettingKey* key = FindKey(full);
      if (key == nullptr) {
        checker.Fault(key_line, full + ": no such setting (the settings in [" + name + "] are " +
                                    KeyNames(name) + ")");
        // Goes on to the next key, so that one run shows the operator all the faults of the file.
        continue;
      }
      checker.Take(*key, node, key_line);
    }
  }
  checker.CheckRelations();
  return checker.Done();
}

// Failures to read come back as a single fault without a line number, in the same form as faults
// in the content, so a caller handles one kind of result.
SettingsReading LoadSettingsFile(const std::string& path) {
  std::string text;
  const int code = platform::ReadTextFile(path, kLongestSettingsFile, &text);
  if (code != platform::kDosOk) {
    SettingsReading reading;
    reading.faults.push_back(FaultLine(path + ": cannot be read: " + platform::DosErrorName(code) +
                                       " (DOS error " + std::to_string(code) + ")"));
    return reading;
  }
  // A file of exactly kLongestSettingsFile bytes is still accepted. Longer text is refused whole,
  // as parsing just its beginning could silently drop settings.
  if (text.size() > kLongestSettingsFile) {
    SettingsReading reading;
    reading.faults.push_back(FaultLine(path + ": longer than " +
                                       std::to_string(kLongestSettingsFile) +
                                       " bytes, which no settings file is"));
    return reading;
  }
  return ReadSettings(path, text);
}

namespace {

// `text` as comment lines of at most 79 columns, broken between words.
std::string Comment(std::string_view text) {
  // The two columns taken off are for the "# " in front of each line.
  constexpr size_t kWidth = 79 - 2;
  std::string lines;
  while (!text.empty()) {
    size_t end = text.size();
    if (end > kWidth) {
      // A space at index 77 still counts: the 77 characters before it and the "# " make exactly
      // 79.
      end = text.rfind(' ', kWidth);
      if (end == std::string_view::npos) end = kWidth;
    }
    lines += "# " + std::string(text.substr(0, end)) + "\n";
    // On the last piece end is already the full length, and end + 1 would go past it.
    text.remove_prefix(std::min(text.size(), end + 1));
  }
  return lines;
}

}  // namespace

// The result is itself a settings file that ReadSettings can take: explanations are comments, and
// texts are quoted and escaped.
std::string PrintSettings(const Settings& settings) {
  std::string text = Comment(
      "VELDRA's settings: veldra --config FILE reads them, veldra --print-config writes the "
      "ones in force. A key that is left out has its default.");
  for (const SettingSection& section : SettingSections()) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) of "\n" + a string.
    text += '\n';
    text += Comment(section.meaning);
    text.append("[").append(section.name).append("]\n");
    for (const SettingKey& key : SettingKeys()) {
      // Filters by section, so each header is written once; TOML does not allow the same section
      // to be opened twice.
      if (std::string_view(key.section) != section.name) continue;
      text += '\n';
      text += Comment(key.meaning);
      // The default comes from a fresh Settings and the line below from the given one, so a
      // changed value stands beside its default. Without settings in force, Allowed names the
      // related keys but leaves out their values.
      text += Comment(Allowed(key, nullptr) + "; the default is " + ValueText(key.get(Settings{})) +
                      ".");
      text.append(key.name).append(" = ").append(ValueText(key.get(settings))).append("\n");
    }
  }
  return text;
}

}  // namespace lifecycle
