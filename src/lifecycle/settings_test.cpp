/*
 * Checks reading, refusing and printing of settings by giving small TOML texts to ReadSettings and
 * comparing the resulting Settings, or the complete fault lines, with what is expected. Tables of
 * cases pin the exact wording of faults, so a change to a key's range, unit, name or relations in
 * the settings table usually needs a change here too. Other tests walk SettingKeys() and
 * SettingRelations() themselves and so take in a new entry unasked. Printing is checked by a round
 * trip through ReadSettings, and loading by real files in a temporary directory. The tests share
 * no state and can run in any order.
 */
#include "lifecycle/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_files.h"

namespace lifecycle {
namespace {

// Compares field by field, with the table part left to its own operator==. A new field of Settings
// has to be added here as well, or the round trip and the checks on refused files would pass
// without looking at it.
bool SameSettings(const Settings& a, const Settings& b) {
  return a.table == b.table && a.settle == b.settle && a.idle_lines == b.idle_lines &&
         a.bank_path == b.bank_path;
}

TEST(SettingsTest, AFileSetsTheKeysItNamesAndLeavesTheOthersAtTheirDefaults) {
  const SettingsReading empty = ReadSettings("veldra.toml", "# nothing set\n");
  EXPECT_TRUE(empty.ok());
  EXPECT_TRUE(SameSettings(empty.settings, Settings{}));
  EXPECT_EQ(empty.settings.table.starting_balance, 1000);
  EXPECT_EQ(empty.settings.table.turn_time_limit, 125);
  EXPECT_EQ(empty.settings.settle, std::chrono::milliseconds(20));

  // The values also have to satisfy the relations, or the file would be refused. Minimum and
  // default bet are both 5, which is allowed because the bets may be equal, while the reminders
  // and the time limit must rise strictly: 2 < 3 < 4.
  const SettingsReading some = ReadSettings("veldra.toml", R"([table]
starting_balance = 250
default_bet = 5
minimum_bet = 5
maximum_bet = 50
[timing]
new_game_delay = 1
first_reminder = 2
second_reminder = 3
turn_time_limit = 4
[host]
settle_ms = 1000
[console]
idle_lines = false
)");
  // The message after << is evaluated only when the assertion fails, so faults[0] is not touched
  // while the list is empty. The same form is used wherever a reading must succeed.
  ASSERT_TRUE(some.ok()) << some.faults[0];
  const table::TableSettings& t = some.settings.table;
  EXPECT_EQ(t.starting_balance, 250);
  EXPECT_EQ(t.default_bet, 5);
  EXPECT_EQ(t.minimum_bet, 5);
  EXPECT_EQ(t.maximum_bet, 50);
  EXPECT_EQ(t.new_game_delay, 1);
  EXPECT_EQ(t.first_reminder, 2);
  EXPECT_EQ(t.second_reminder, 3);
  EXPECT_EQ(t.turn_time_limit, 4);
  EXPECT_EQ(some.settings.settle, std::chrono::milliseconds(1000));
  EXPECT_FALSE(some.settings.idle_lines);
  EXPECT_TRUE(empty.settings.idle_lines);

  // The ends of every range, dotted keys and inline tables are TOML like any other.
  const SettingsReading ends = ReadSettings("veldra.toml", R"(table.starting_balance = 65535
table.default_bet = 255
table.maximum_bet = 255
timing = { new_game_delay = 65534, first_reminder = 65533, second_reminder = 65534, turn_time_limit = 65535 }
host.settle_ms = 1
)");
  // The strict order of the timing keys shapes their upper ends: 65533 < 65534 < 65535 leaves room
  // for each key below the next. The minimum bet is not set here and stays at 10, which still fits
  // under a default and a maximum of 255.
  ASSERT_TRUE(ends.ok()) << ends.faults[0];
  EXPECT_EQ(ends.settings.table.starting_balance, 65535);
  EXPECT_EQ(ends.settings.table.default_bet, 255);
  EXPECT_EQ(ends.settings.table.new_game_delay, 65534);
  EXPECT_EQ(ends.settings.table.turn_time_limit, 65535);
  EXPECT_EQ(ends.settings.settle, std::chrono::milliseconds(1));
  // Zero is a value of its own for these two keys, the lowest they take, and must not be treated
  // as a key left out: the balance has to come back as 0 and not as its default of 1000.
  const SettingsReading zero = ReadSettings("veldra.toml",
                                            "table.starting_balance = 0\n"
                                            "timing.new_game_delay = 0\n");
  ASSERT_TRUE(zero.ok()) << zero.faults[0];
  EXPECT_EQ(zero.settings.table.starting_balance, 0);
}

TEST(SettingsTest, EveryFaultNamesTheFileTheLineTheKeyAndWhatIsAllowed) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> faults;
  };
  // The start of each bet fault about a value. After it come the key's relations, whether or not
  // they are what was broken, each with the other key's value in brackets: the one from the file
  // if that was accepted by itself, else the default. With minimum_bet = 0 and default_bet = 200
  // in one file, the first fault shows default_bet (200), but the second shows minimum_bet (10),
  // since 0 was out of range.
  const std::string bets = "must be 1 to 255 Cyberdollars";
  // A relation can be broken by a single key in the file, because the other side then counts with
  // its default: turn_time_limit = 5 fails against the default second_reminder of 90. In the case
  // with maximum 5 and minimum 6, two relations break: 5 is below the default bet of 10, which
  // only the maximum's line can answer for, and 6 is above 5, which goes to the minimum as the
  // later line.
  const Case cases[] = {
      {"an unknown section",
       "[tabel]\nminimum_bet = 5\n",
       {"v.toml:1: tabel: no such section (the sections are [table], [timing], [host], "
        "[console], [bank])"}},
      {"a key outside the sections",
       "\n\nminimum_bet = 5\n",
       {"v.toml:3: minimum_bet: no such section (the sections are [table], [timing], [host], "
        "[console], [bank])"}},
      {"a section's name as a key",
       "timing = 5\n",
       {"v.toml:1: timing = 5: must be the section [timing]"}},
      {"an unknown key",
       "[table]\nstartng_balance = 5\n",
       {"v.toml:2: table.startng_balance: no such setting (the settings in [table] are "
        "starting_balance, default_bet, minimum_bet, maximum_bet)"}},
      {"the dealer's handle is no setting",
       "[table]\nhandle = \"BJ Dealer\"\n",
       {"v.toml:2: table.handle: no such setting (the settings in [table] are "
        "starting_balance, default_bet, minimum_bet, maximum_bet)"}},
      {"a text for a number",
       "[table]\ndefault_bet = \"ten\"\n",
       {"v.toml:2: table.default_bet = 'ten': " + bets +
        ", and at least minimum_bet (10), and at most maximum_bet (100)"}},
      {"a fraction",
       "[host]\nsettle_ms = 2.5\n",
       {"v.toml:2: host.settle_ms = 2.5: must be 1 to 1000 milliseconds"}},
      {"a truth value",
       "[host]\nsettle_ms = true\n",
       {"v.toml:2: host.settle_ms = true: must be 1 to 1000 milliseconds"}},
      {"a number for a truth value",
       "[console]\nidle_lines = 0\n",
       {"v.toml:2: console.idle_lines = 0: must be true or false"}},
      {"a section for a number",
       "[host.settle_ms]\n",
       {"v.toml:1: host.settle_ms = a section: must be 1 to 1000 milliseconds"}},
      {"below the range",
       "[table]\nstarting_balance = -1\n",
       {"v.toml:2: table.starting_balance = -1: must be 0 to 65535 Cyberdollars"}},
      {"above the range",
       "[table]\nstarting_balance = 65536\n",
       {"v.toml:2: table.starting_balance = 65536: must be 0 to 65535 Cyberdollars"}},
      {"a bet wider than a byte",
       "[table]\nmaximum_bet = 256\n",
       {"v.toml:2: table.maximum_bet = 256: " + bets +
        ", and at least minimum_bet (10), and at least default_bet (10)"}},
      {"no pause before a deal at all",
       "[timing]\nnew_game_delay = -1\n",
       {"v.toml:2: timing.new_game_delay = -1: must be 0 to 65534 seconds"}},
      {"a time limit below the second reminder",
       "[timing]\n\nturn_time_limit = 5\n",
       {"v.toml:3: timing.turn_time_limit = 5: must be 3 to 65535 seconds, and above "
        "second_reminder (90)"}},
      {"a first reminder as late as the second",
       "[timing]\nfirst_reminder = 90\n",
       {"v.toml:2: timing.first_reminder = 90: must be 1 to 65533 seconds, and below "
        "second_reminder (90)"}},
      {"a minimum above the default bet",
       "[table]\nminimum_bet = 20\n",
       {"v.toml:2: table.minimum_bet = 20: " + bets +
        ", and at most maximum_bet (100), and at most default_bet (10)"}},
      {"a default above the maximum bet",
       "[table]\ndefault_bet = 101\n",
       {"v.toml:2: table.default_bet = 101: " + bets +
        ", and at least minimum_bet (10), and at most maximum_bet (100)"}},
      // Both keys of a broken order set: the later one in the file is named. The maximum is
      // below the default bet too.
      {"a maximum below the minimum",
       "[table]\nmaximum_bet = 5\nminimum_bet = 6\n",
       {"v.toml:2: table.maximum_bet = 5: " + bets +
            ", and at least minimum_bet (6), and at least default_bet (10)",
        "v.toml:3: table.minimum_bet = 6: " + bets +
            ", and at most maximum_bet (5), and at most default_bet (10)"}},
      {"reminders set the wrong way round",
       "[timing]\nsecond_reminder = 30\nfirst_reminder = 40\n",
       {"v.toml:3: timing.first_reminder = 40: must be 1 to 65533 seconds, and below "
        "second_reminder (30)"}},
      // Every fault of a file at once, in its order; a key at fault is not judged again by its
      // relations, while the others still are.
      {"several faults",
       "[timing]\nturn_time_limit = 70\nbogus = 1\n[table]\nminimum_bet = 0\n"
       "default_bet = 200\n",
       {"v.toml:2: timing.turn_time_limit = 70: must be 3 to 65535 seconds, and above "
        "second_reminder (90)",
        "v.toml:3: timing.bogus: no such setting (the settings in [timing] are new_game_delay, "
        "first_reminder, second_reminder, turn_time_limit)",
        "v.toml:5: table.minimum_bet = 0: " + bets +
            ", and at most maximum_bet (100), and at most default_bet (200)",
        "v.toml:6: table.default_bet = 200: " + bets +
            ", and at least minimum_bet (10), and at most maximum_bet (100)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsReading reading = ReadSettings("v.toml", c.text);
    // The lists are compared whole, so a missing, extra, reordered or differently worded fault
    // fails the case.
    EXPECT_EQ(reading.faults, c.faults);
    // One fault refuses the whole file. Keys that were fine by themselves must not get through
    // either, such as the default_bet of 200 read beside a minimum_bet of 0; the settings returned
    // are the plain defaults.
    EXPECT_TRUE(SameSettings(reading.settings, Settings{})) << "nothing of a refused file";
  }
}

TEST(SettingsTest, AFaultShowsEveryControlByteEscapedAndATextWithANulIsRefused) {
  struct Case {
    const char* name;
    std::string path;
    std::string text;
    std::vector<std::string> faults;
  };
  const std::string table_keys =
      " (the settings in [table] are starting_balance, default_bet, minimum_bet, maximum_bet)";
  const Case cases[] = {
      {"a key with an escape sequence and a line break",
       "v.toml",
       "[table]\n\"\\u001b[31mred\\nsecond\" = 5\n",
       {"v.toml:2: table.\\u001B[31mred\\u000Asecond: no such setting" + table_keys}},
      {"a section with a bell",
       "v.toml",
       "[\"\\u0007bell\"]\n",
       {"v.toml:1: \\u0007bell: no such section (the sections are [table], [timing], [host], "
        "[console], [bank])"}},
      {"a file name with control bytes",
       "v\x1b\r.toml",
       "[table]\nbogus = 1\n",
       {"v\\u001B\\u000D.toml:2: table.bogus: no such setting" + table_keys}},
      {"a text with a NUL",
       "v.toml",
       "[bank]\npath = \"a\\u0000b\"\n",
       {"v.toml:2: bank.path = \"a\\u0000b\": must be a text in double quotes without a NUL "
        "(\\u0000)"}},
      {"a NUL beside another fault",
       "v.toml",
       "[bank]\npath = \"\\u0000\"\n[table]\nminimum_bet = 0\n",
       {"v.toml:2: bank.path = \"\\u0000\": must be a text in double quotes without a NUL "
        "(\\u0000)",
        "v.toml:4: table.minimum_bet = 0: must be 1 to 255 Cyberdollars, and at most maximum_bet "
        "(100), and at most default_bet (10)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsReading reading = ReadSettings(c.path, c.text);
    EXPECT_EQ(reading.faults, c.faults);
    EXPECT_TRUE(SameSettings(reading.settings, Settings{}));
  }
  // Other control bytes are a text like any other.
  const SettingsReading tab = ReadSettings("v.toml", "[bank]\npath = \"a\\tb\"\n");
  ASSERT_TRUE(tab.ok()) << tab.faults[0];
  // The value holds one real tab byte, decoded from the TOML escape. Escaping is for fault lines
  // alone and must not leak into the setting that is stored.
  EXPECT_EQ(tab.settings.bank_path, "a\tb");
}

TEST(SettingsTest, AnUnquotedTextIsNotTomlAndTheFaultSaysItNeedsDoubleQuotes) {
  struct Case {
    const char* text;
    const char* hint;  // what the fault ends with; null: no hint
  };
  // The hint quotes the line at fault without its indentation and without the CR of a CRLF file,
  // but keeps a trailing comment. It is given only where quotes would help, that is for a key that
  // holds a text: a bare word after default_bet or idle_lines is just as invalid, but quoting it
  // would give a value of the wrong kind.
  const Case cases[] = {
      {"[bank]\npath = /var/lib/veldra/bank.db\n",
       " (path = /var/lib/veldra/bank.db: a text needs double quotes)"},
      {"# the bank\n[bank]\n\n  path=bank.db   # mine\n",
       " (path=bank.db   # mine: a text needs double quotes)"},
      {"[bank]\r\npath = /srv/bank.db\r\n", " (path = /srv/bank.db: a text needs double quotes)"},
      {"[table]\nminimum_bet = 5\nbank.path = /srv/bank.db\n",
       " (bank.path = /srv/bank.db: a text needs double quotes)"},
      {"[table]\npath = /srv/bank.db\n", nullptr},   // no text key of that name in [table]
      {"[table]\ndefault_bet = ten\n", nullptr},     // a number key
      {"[console]\nidle_lines = yes\n", nullptr},    // a truth value
      {"[bank]\npath = \"/srv/bank.db\n", nullptr},  // quoted, but not closed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SettingsReading reading = ReadSettings("v.toml", c.text);
    // A text that does not parse gives exactly one fault, since no keys can be judged. This must
    // be an ASSERT, because the next line indexes the list.
    ASSERT_EQ(reading.faults.size(), 1u);
    const std::string& fault = reading.faults[0];
    // rfind with position 0 can only match at the very start, so this asks whether the fault
    // begins with the file name. The middle of the line is the parser's own wording and is left
    // unchecked.
    EXPECT_EQ(fault.rfind("v.toml:", 0), 0u) << fault;
    EXPECT_NE(fault.find(": not a TOML file: "), std::string::npos) << fault;
    if (c.hint == nullptr) {
      EXPECT_EQ(fault.find("double quotes"), std::string::npos) << fault;
    } else {
      EXPECT_TRUE(fault.ends_with(c.hint)) << fault;
    }
  }
}

TEST(SettingsTest, EveryKeyHoldsAValueOfTheKindItSays) {
  for (const SettingKey& key : SettingKeys()) {
    SCOPED_TRACE(key.FullName());
    const SettingValue value = key.get(Settings{});
    switch (key.kind) {
      case SettingKind::kWholeNumber:
        // An ASSERT, because std::get in the lines below throws when the variant holds another
        // alternative. The default must lie within least and most, both inclusive, or a printed
        // file of defaults would be refused when read back.
        ASSERT_TRUE(std::holds_alternative<int64_t>(value));
        EXPECT_LE(key.least, std::get<int64_t>(value));
        EXPECT_LE(std::get<int64_t>(value), key.most);
        break;
      case SettingKind::kTruth:
        EXPECT_TRUE(std::holds_alternative<bool>(value));
        break;
      case SettingKind::kText:
        EXPECT_TRUE(std::holds_alternative<std::string>(value));
        break;
    }
    Settings settings;
    // Both function pointers are null by default in SettingKey and are called here without a
    // check, so each entry of the table must supply get and set, and they must agree on the
    // alternative of SettingValue.
    key.set(settings, value);
    EXPECT_EQ(key.get(settings), value);
  }
  for (const SettingRelation& relation : SettingRelations()) {
    // Faults name the other key of a relation without its section, as in "above second_reminder
    // (90)", which is clear only while both are in the same one. The string_view makes this a
    // comparison of text; two const char* would compare addresses.
    EXPECT_EQ(std::string_view(relation.lower->section), relation.upper->section)
        << relation.lower->FullName() << " and " << relation.upper->FullName();
  }
}

TEST(SettingsTest, TheBankIsOffUnlessItsPathIsGiven) {
  EXPECT_EQ(Settings{}.bank_path, "");
  const SettingsReading bank = ReadSettings("v.toml", "[bank]\npath = \"/srv/bank.db\"\n");
  ASSERT_TRUE(bank.ok()) << bank.faults[0];
  EXPECT_EQ(bank.settings.bank_path, "/srv/bank.db");
  const SettingsReading wrong = ReadSettings("v.toml", "[bank]\npath = 7\n");
  ASSERT_EQ(wrong.faults.size(), 1u);
  EXPECT_NE(wrong.faults[0].find("bank.path"), std::string::npos) << wrong.faults[0];
}

TEST(SettingsTest, TextThatIsNotTomlIsRefusedWithItsLine) {
  // Each pair is a text and the line its fault must name, kept as a string to be joined into the
  // prefix. The number of twenty digits does not fit in 64 bits, so it fails in the parser and
  // never reaches the range check that answers 65536. The last text is not valid UTF-8.
  for (const auto& [text, line] : std::vector<std::pair<std::string, std::string>>{
           {"[table]\nminimum_bet = \n", "2"},
           {"[table\n", "1"},
           {"[table]\nminimum_bet = 5\nminimum_bet = 6\n", "3"},  // the same key twice
           {"[table]\nstarting_balance = 99999999999999999999\n", "2"},
           {"\xff\xfe", "1"}}) {
    SCOPED_TRACE(text);
    const SettingsReading reading = ReadSettings("v.toml", text);
    ASSERT_EQ(reading.faults.size(), 1u);
    EXPECT_EQ(reading.faults[0].rfind("v.toml:" + line + ": not a TOML file: ", 0), 0u)
        << reading.faults[0];
  }
}

TEST(SettingsTest, PrintedSettingsReadBackTheSameWithACommentOnEveryKey) {
  // The values must keep the relations, as the printed text is read back through the same checks
  // as any file. The path has double quotes in it, so that printing has to escape them for the
  // text to stay valid TOML.
  Settings changed;
  changed.table.starting_balance = 250;
  changed.table.minimum_bet = 5;
  changed.table.default_bet = 5;
  changed.table.maximum_bet = 50;
  changed.table.new_game_delay = 1;
  changed.table.first_reminder = 2;
  changed.table.second_reminder = 3;
  changed.table.turn_time_limit = 4;
  changed.settle = std::chrono::milliseconds(7);
  changed.idle_lines = false;
  changed.bank_path = "/var/lib/veldra/bank \"one\".db";
  for (const Settings& settings : {Settings{}, changed}) {
    const std::string text = PrintSettings(settings);
    const SettingsReading reading = ReadSettings("printed.toml", text);
    ASSERT_TRUE(reading.ok()) << reading.faults[0] << "\n" << text;
    EXPECT_TRUE(SameSettings(reading.settings, settings)) << text;
    // Printing what was read must give the same text byte for byte, so nothing drifts when a
    // printed file is loaded and printed again.
    EXPECT_EQ(PrintSettings(reading.settings), text);
  }

  const std::string text = PrintSettings(changed);
  // The comment gives the default, 125, while the line below it gives the value in force, 4. Here
  // the relation names the other key without a value, unlike in a fault.
  EXPECT_NE(text.find("\n# 3 to 65535 seconds, and above second_reminder; the default is 125.\n"
                      "turn_time_limit = 4\n"),
            std::string::npos)
      << text;
  for (const SettingKey& key : SettingKeys()) {
    SCOPED_TRACE(key.FullName());
    // The leading line feed ties the match to the start of a line, so the name inside a comment
    // does not count. The position found is that line feed, which is the end of the comment above
    // the key.
    const size_t at = text.find("\n" + std::string(key.name) + " = ");
    ASSERT_NE(at, std::string::npos);
    // A blank line must stand before each key's comment; the last one before the key marks where
    // the comment starts.
    const size_t comment = text.rfind("\n\n", at);
    std::string above = text.substr(comment, at - comment);  // its comment, as one line
    std::string joined;                                      // the comment's lines joined by blanks
    for (size_t from = 0; from < above.size();) {
      // Undoes the wrapping so that a meaning broken over two lines can be found as one string.
      // The block begins with two line feeds and "# ", and starting at 2 skips that first marker.
      // With "\n\n# ab\n# cd" the wrap is found at 6, the text before it is copied, a blank is
      // added and copying goes on at 9, giving "\n\n# ab cd".
      const size_t wrap = above.find("\n# ", from == 0 ? 2 : from);
      joined.append(above, from, (wrap == std::string::npos ? above.size() : wrap) - from);
      if (wrap == std::string::npos) break;
      joined += ' ';
      from = wrap + 3;
    }
    above = joined;
    EXPECT_NE(above.find(key.meaning), std::string::npos) << above;
    if (!std::holds_alternative<std::string>(key.get(Settings{}))) {  // a text has no range
      const std::string allowed =
          std::holds_alternative<bool>(key.get(Settings{}))
              ? std::string("true or false")
              : std::to_string(key.least) + " to " + std::to_string(key.most);
      EXPECT_NE(above.find(allowed), std::string::npos) << above;
    }
    EXPECT_NE(above.find("the default is "), std::string::npos) << above;
    // The section's header must come before the blank line above the comment, not between comment
    // and key. When no header follows, find returns npos, the largest size_t, and the check holds;
    // when the key's own header is missing, npos is on the left and it fails.
    EXPECT_LT(text.rfind("[" + std::string(key.section) + "]", at), text.find("\n[", comment))
        << "under its own section";
  }
  // Holds every printed line, values included, to 79 bytes without its line feed. The walk steps
  // from one line feed to the next and relies on the last line ending in one too.
  for (size_t at = 0, end = 0; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    EXPECT_LE(end - at, 79u) << text.substr(at, end - at);
  }
}

TEST(SettingsTest, AFileThatCannotBeReadIsAFaultOfItsOwn) {
  kav::TempDir dir;
  const std::string missing = dir.path() + "missing.toml";
  // An unreadable file must not pass for an empty one, which would be valid and quietly give the
  // defaults. The one fault carries no line number, as there is no line to point to.
  EXPECT_EQ(LoadSettingsFile(missing).faults,
            std::vector<std::string>{missing + ": cannot be read: file not found (DOS error 2)"});
  // The path of a directory, which exists but cannot be read as a text file.
  EXPECT_EQ(LoadSettingsFile(dir.path()).faults,
            std::vector<std::string>{dir.path() + ": cannot be read: access denied (DOS error 5)"});

  const std::string long_file = dir.path() + "long.toml";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before it is loaded. Its 65537 bytes are one more than allowed; as blank lines they
  // would be valid TOML, so only the length can refuse them.
  std::ofstream(long_file, std::ios::binary) << std::string(kLongestSettingsFile + 1, '\n');
  EXPECT_EQ(
      LoadSettingsFile(long_file).faults,
      std::vector<std::string>{long_file + ": longer than 65536 bytes, which no settings file is"});

  // A file just under the limit is still read to its end: 65506 line feeds and 24 bytes of
  // settings make 65530 of the 65536 allowed, with the only key on the last line. Its value of 7
  // is below the default bet of 10, so no relation is broken.
  const std::string fine = dir.path() + "fine.toml";
  // Binary, so that Windows writes the bytes counted here and no CR before each LF.
  std::ofstream(fine, std::ios::binary)
      << std::string(kLongestSettingsFile - 30, '\n') << "[table]\nminimum_bet = 7\n";
  const SettingsReading reading = LoadSettingsFile(fine);
  ASSERT_TRUE(reading.ok()) << reading.faults[0];
  EXPECT_EQ(reading.settings.table.minimum_bet, 7);
}

}  // namespace
}  // namespace lifecycle
