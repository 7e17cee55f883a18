// The signature run: one scripted session of the whole dealer, from log on to log off, on an
// in-memory disk with a fake clock and a generator of our own with a fixed seed. Four users join,
// play whole games with every command and its misspellings, type bad commands, chat, attack the
// dealer, let a turn run out and leave in mid-game. Every record the dealer writes into a user's
// message file, every console line and, at the end, every byte of every host file go into one
// transcript, whose hash must equal the recorded signature. Any change of behaviour, down to one
// byte of one text, changes it.
//
//   build/default/veldra_signature_tests            checks the signature
//   build/default/veldra_signature_tests --update   records the new signature and transcript and
//                                                   shows the transcript's diff
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host_files.h"
#include "hostlink/records.h"
#include "lifecycle/console_screen.h"
#include "lifecycle/log_on.h"
#include "lifecycle/main_loop.h"
#include "platform/memory_disk.h"
#include "platform/record_file.h"
#include "support/platform_fakes.h"
#include "table/game.h"
#include "table/table_state.h"

namespace {

bool g_update = false;

const std::string kSignatureFile = std::string(VELDRA_SOURCE_DIR) + "/tests/signature/signature";
const std::string kTranscriptFile =
    std::string(VELDRA_SOURCE_DIR) + "/tests/signature/transcript.txt";

constexpr int kNodes = 8;  // node 8 stays free all along
constexpr int kDealer = 5;
constexpr int64_t kStartMs = 10 * 3600 * 1000;  // 10:00:00 local time
constexpr int kPassMs = 250;                    // how far the clock moves on each idle wait
const std::string kWork = "/kav/";

// A generator whose draws are the same on every compiler and library: SplitMix64, reduced by
// a remainder (the little bias is of no account in a script).
class SeededRandom final : public table::Random {
 public:
  explicit SeededRandom(uint64_t seed) : state_(seed) {}
  int Uniform(int low, int high) override {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    const auto span = static_cast<uint64_t>(high - low) + 1;
    return low + static_cast<int>(z % span);
  }

 private:
  uint64_t state_;
};

uint64_t Fnv1a(std::string_view bytes, uint64_t hash = 0xCBF29CE484222325ull) {
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3ull;
  }
  return hash;
}

std::string Hex64(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Bytes as text: printable ASCII as it is, a backslash and everything else as \xNN.
std::string Escaped(std::string_view bytes) {
  std::string out;
  for (char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      out += code;
    }
  }
  return out;
}

std::string HexBytes(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    char code[4];
    std::snprintf(code, sizeof code, "%02X", bytes[i]);
    out += code;
  }
  return out;
}

// One step of a user: at `at_s` seconds into the session (or, with at_s < 0, one second after
// the previous step of the same turn plan), a message from `node`.
struct Send {
  int type;
  std::string text;
  int to_node = -1;
};

struct User {
  int node;
  std::string name;
  bool female;
  // What the user types on each turn of his, in order: a turn notice starts the next plan, one
  // message a second. A turn with no plan left is left to run out.
  std::deque<std::vector<std::string>> turns;
};

struct Timed {
  int at_s;
  int node;
  Send send;
};

// The host's side of the session, on the memory disk: users' records and messages written as the
// host writes them, and every record the dealer leaves for a user read, logged and freed.
class Session {
 public:
  Session() : files_(disk_), clock_(kStartMs) {}

  std::string Run();

 private:
  std::vector<uint8_t>& File(const std::string& name) { return disk_.files()[kWork + name]; }
  int64_t SessionMs() const { return clock_.now_ms() - kStartMs; }
  void Log(const std::string& line) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%4lld.%03lld ", static_cast<long long>(SessionMs() / 1000),
                  static_cast<long long>(SessionMs() % 1000));
    transcript_ += stamp + line + "\n";
  }

  void MakeHost();
  void PutUser(const User& user);
  void Deliver(int from, const Send& send);
  void DrainUsers();
  void FlushConsole();
  void HostStep();
  void DumpFiles();

  platform::MemoryDisk disk_;
  platform::Files files_;
  platform::FakeClock clock_;
  platform::FakeKeyboard keyboard_;
  std::string console_bytes_;
  std::string transcript_;
  std::vector<User> users_;
  std::vector<Timed> timed_;
  size_t next_timed_ = 0;
  std::map<int, std::deque<std::string>> typing_;  // node -> what it types next, one a second
  std::map<int, int64_t> next_typing_ms_;
  int64_t end_ms_ = 0;
};

void Session::MakeHost() {
  File(hostlink::kNodeIndexFile) = std::vector<uint8_t>((kNodes + 1) * 124, 0);
  File(hostlink::kNodeActivityFile) = std::vector<uint8_t>(kNodes + 1, 0);
  File(hostlink::kChangeIndexFile) = std::vector<uint8_t>(kNodes + 1, 0);
  for (int node = 1; node <= kNodes; ++node) {
    File(kav::FlagFile(node)) = {};
    File(kav::MessageFile(node)) = {};
  }
}

// The user's NODEIDX.TCH record (handle at 2, gender at 107) and its NODEIDX2.TCH byte.
void Session::PutUser(const User& user) {
  std::vector<uint8_t>& index = File(hostlink::kNodeIndexFile);
  const size_t at = static_cast<size_t>(user.node) * 124;
  for (size_t i = 0; i < user.name.size(); ++i)
    index[at + 2 + i] = static_cast<uint8_t>(user.name[i]);
  index[at + 107] = user.female ? 1 : 0;
  File(hostlink::kNodeActivityFile)[static_cast<size_t>(user.node)] = 1;
}

// A host's delivery to the dealer: the first free slot (a new one when none is), marked, its
// record, and the dealer's change flag.
void Session::Deliver(int from, const Send& send) {
  kav::Message message;
  message.type = send.type;
  message.from_node = from;
  message.to_node = send.to_node;
  for (const User& user : users_) {
    if (user.node == from) message.sender = user.name;
  }
  message.text = send.text;
  std::vector<uint8_t>& flags = File(kav::FlagFile(kDealer));
  std::vector<uint8_t>& records = File(kav::MessageFile(kDealer));
  size_t slot = 0;
  while (slot < flags.size() && flags[slot] != 0) ++slot;
  if (slot == flags.size()) flags.push_back(0);
  flags[slot] = 1;
  const std::vector<uint8_t> bytes = message.Encode();
  if (records.size() < (slot + 1) * bytes.size()) records.resize((slot + 1) * bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(),
            records.begin() + static_cast<std::ptrdiff_t>(slot * bytes.size()));
  File(hostlink::kChangeIndexFile)[kDealer] = 1;
  // A user who leaves the host, or whose line drops, frees his node.
  if (send.type == hostlink::MsgLogOff || send.type == hostlink::MsgDropped) {
    File(hostlink::kNodeActivityFile)[static_cast<size_t>(from)] = 0;
  }
  Log("node " + std::to_string(from) + " sends type " + std::to_string(send.type) + " to " +
      std::to_string(send.to_node) + ": \"" + Escaped(send.text) + "\"");
}

// Every record waiting for a user, in slot order: its fields, and whatever else its bytes hold
// beyond the usual (reserved3 = 1, zeros elsewhere, nothing after a text's zero).
void Session::DrainUsers() {
  for (int node = 1; node <= kNodes; ++node) {
    if (node == kDealer) continue;
    std::vector<uint8_t>& flags = File(kav::FlagFile(node));
    std::vector<uint8_t>& records = File(kav::MessageFile(node));
    File(hostlink::kChangeIndexFile)[static_cast<size_t>(node)] = 0;
    for (size_t slot = 0; slot < flags.size(); ++slot) {
      if (flags[slot] != 1) continue;
      std::vector<uint8_t> bytes(hostlink::kMessageRecordSize, 0);
      const size_t at = slot * bytes.size();
      if (records.size() >= at + bytes.size()) {
        std::copy_n(records.begin() + static_cast<std::ptrdiff_t>(at), bytes.size(), bytes.begin());
        std::fill_n(records.begin() + static_cast<std::ptrdiff_t>(at), bytes.size(), 0);
      }
      flags[slot] = 0;
      const kav::Message m = kav::Message::Decode(bytes);
      std::string line = "-> node " + std::to_string(node) + " [" + std::to_string(slot) +
                         "] type " + std::to_string(m.type) + " from " +
                         std::to_string(m.from_node) + " to " + std::to_string(m.to_node) + " \"" +
                         Escaped(m.sender) + "\" \"" + Escaped(m.text) + "\"";
      std::vector<uint8_t> usual = m.Encode();
      usual[297] = 1;
      if (bytes != usual) line += " bytes " + HexBytes(bytes, 0, bytes.size());
      Log(line);
      if (m.text.find("It is your turn in") != std::string::npos) {
        for (User& user : users_) {
          if (user.node != node || user.turns.empty()) continue;
          for (const std::string& typed : user.turns.front()) typing_[node].push_back(typed);
          user.turns.pop_front();
          next_typing_ms_[node] = SessionMs() + 1000;
        }
      }
    }
  }
}

void Session::FlushConsole() {
  size_t end;
  while ((end = console_bytes_.find('\n')) != std::string::npos) {
    Log("console| " + Escaped(console_bytes_.substr(0, end)));
    console_bytes_.erase(0, end + 1);
  }
}

// What the host and its users do between two of the dealer's waits.
void Session::HostStep() {
  FlushConsole();
  DrainUsers();
  while (next_timed_ < timed_.size() && timed_[next_timed_].at_s * 1000 <= SessionMs()) {
    Deliver(timed_[next_timed_].node, timed_[next_timed_].send);
    ++next_timed_;
  }
  for (auto& [node, queue] : typing_) {
    if (queue.empty() || next_typing_ms_[node] > SessionMs()) continue;
    Deliver(node, {hostlink::MsgPrivate, queue.front()});
    queue.pop_front();
    next_typing_ms_[node] = SessionMs() + 1000;
  }
  if (SessionMs() >= end_ms_) keyboard_.Press(platform::kEscapeKey);
  clock_.Advance(std::chrono::milliseconds(kPassMs));
}

void Session::DumpFiles() {
  for (const auto& [path, bytes] : disk_.files()) {
    // Built by appending: GCC 12 at -O3 wrongly warns (-Wrestrict) about the joined form.
    std::string line = "file ";
    line.append(path).append(" ").append(std::to_string(bytes.size())).append(" bytes fnv ");
    line.append(
        Hex64(Fnv1a(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))));
    if (bytes.size() <= 64) line.append(" ").append(HexBytes(bytes, 0, bytes.size()));
    transcript_ += line + "\n";
  }
}

std::string Session::Run() {
  users_ = {
      {1, "Alice", true, {}},
      {2, "Bob", false, {}},
      {3, "Carol", true, {}},
      {7, "Dave", false, {}},
  };
  // Turn plans: each a turn's typing, misspellings and refusals included.
  users_[0].turns = {{"insure", "hit", "h i t", "stay"},
                     {"split", "hit 2", "double 2", "stay"},
                     {"HIT9", "hit0", "split", "dd", "hit"},
                     {"split", "stand"},
                     {"split", "hit", "stay"}};
  users_[1].turns = {{"hand", "split", "double", "stay"},
                     {"split", "ins", "insurance", "sta"},
                     {"split1", "split", "hit", "hit 2", "stay"},
                     {"split", "stya"},
                     {"split", "hit", "stay"}};
  users_[2].turns = {{"turn", "split", "hit", "hit", "hit", "stay"},
                     {},  // lets this turn run out: two reminders, then thrown out
                     {"split", "double", "hit"},
                     {"split", "staYu"},
                     {"split", "stay"}};
  users_[3].turns = {{"scan", "hadn", "split", "double1", "stay"},
                     {"split", "stay"},
                     {"split", "stay"},
                     {"split", "hit", "stay"}};

  using hostlink::MsgAction;
  using hostlink::MsgDropped;
  using hostlink::MsgLogOff;
  using hostlink::MsgPrivate;
  using hostlink::MsgPublicText;
  timed_ = {
      {1, 1, {MsgPrivate, "help"}},
      {2, 1, {MsgPrivate, "on"}},
      {3, 2, {MsgPrivate, "ON"}},
      {3, 3, {MsgPrivate, "cd"}},
      {4, 3, {MsgPrivate, "on"}},
      {4, 2, {MsgPrivate, "on"}},   // already at the table
      {5, 7, {MsgPrivate, "hit"}},  // not at the table
      {5, 7, {MsgPublicText, "bj on"}},
      {6, 7, {MsgPrivate, "o n"}},
      {6, 1, {MsgPrivate, "bet"}},
      {7, 1, {MsgPrivate, "bet 25"}},
      {7, 2, {MsgPrivate, "bet 5"}},
      {8, 2, {MsgPrivate, "bet 500"}},
      {8, 3, {MsgPrivate, "bet twenty"}},
      {9, 3, {MsgPrivate, "bte"}},
      {9, 7, {MsgPrivate, "bet 100"}},
      {10, 1, {MsgPrivate, "frobnicate"}},
      {10, 2, {MsgPublicText, "anybody for cards?"}},
      {11, 3, {MsgPrivate, "$"}},
      {11, 7, {MsgPrivate, "?"}},
      {12, 1, {MsgPrivate, "commands"}},
      {30, 2, {MsgPrivate, "bet 50"}},  // in a game: refused
      {31, 7, {MsgPrivate, "turn"}},
      {32, 7, {MsgPrivate, "scan"}},
      {33, 3, {MsgAction, "Carol is punching the Blackjack Dealer!", kDealer}},
      {34, 2, {MsgAction, "Bob just slapped Alice!", 1}},
      {35, 1, {MsgAction, "Alice just tossed a grenade! It was with a mushroom cloud!", kDealer}},
      {36, 2, {MsgPrivate, "stay"}},  // not his turn
      {37, 3, {MsgPrivate, "hit"}},
      {38, 7, {MsgAction, "Dave is hitting the Blackjack Dealer and just shot him!", kDealer}},
      {39, 7, {MsgAction, "Dave just bonked the Blackjack Dealer!", kDealer}},
      {40, 3, {MsgAction, "Carol is kicking the life out of the Blackjack Dealer!", kDealer}},
      {41, 1, {MsgAction, "Alice just zapped the Blackjack Dealer!", kDealer}},
      {42, 2, {MsgAction, "Bob just elbowed the Blackjack Dealer!", kDealer}},
      {43, 1, {MsgAction, "Alice just poked the Blackjack Dealer!", kDealer}},
      {44, 3, {MsgPublicText, "BJ HIT 2"}},
      {45, 7, {MsgPrivate, "double2"}},
      {60, 1, {MsgPrivate, "on"}},
      {200, 2, {MsgPrivate, "cd"}},
      {201, 7, {MsgPrivate, "bet 40"}},
      {420, 3, {MsgPrivate, "off"}},
      {421, 3, {MsgPrivate, "off"}},  // no longer at the table
      {422, 3, {MsgPrivate, "on"}},
      {560, 2, {MsgLogOff, ""}},
      {600, 7, {MsgDropped, ""}},
      {620, 1, {MsgPrivate, "scan"}},
  };
  end_ms_ = 700 * 1000;

  MakeHost();
  for (const User& user : users_) PutUser(user);

  std::unique_ptr<lifecycle::ConsoleScreen> console = lifecycle::ConsoleScreen::WithOutput(
      lifecycle::ConsoleScreen::Output::kPlain,
      [this](std::string_view bytes) {
        console_bytes_ += bytes;
        return true;
      },
      [] { return platform::TerminalSize{}; }, [] {});
  SeededRandom random(13);
  const std::unique_ptr<table::Game> game =
      table::NewGame({kWork, kDealer, &files_, console.get()}, random);
  platform::FakeWaiter waiter([this] { HostStep(); });
  lifecycle::GameSteps steps(*game, console.get());
  lifecycle::MainLoop loop(game->table, steps, clock_, keyboard_, waiter);
  game->pacer = &loop;

  lifecycle::LogOn(game->link);
  console->DrawConsoleScreen();
  loop.Run();
  lifecycle::LogOff(game->link, *console);
  FlushConsole();
  DrainUsers();
  DumpFiles();
  return transcript_;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Shows how `now` differs from the recorded transcript, with the system's diff.
void ShowDiff(const std::string& now) {
  const std::string fresh = std::string(VELDRA_BINARY_DIR) + "/signature_transcript.txt";
  WriteFile(fresh, now);
  const std::string command = "diff -u '" + kTranscriptFile + "' '" + fresh + "'";
  std::printf("%s\n", command.c_str());
  std::fflush(stdout);
  [[maybe_unused]] int status = std::system(command.c_str());
}

TEST(SignatureRun, TheScriptedSessionKeepsItsSignature) {
  const std::string transcript = Session().Run();
  const std::string signature = Hex64(Fnv1a(transcript));

  // The script reaches what it is there for; a change that skips a whole path shows here by
  // name, not only as another hash.
  for (const char* reached :
       {"Ok, you split.", "double down", "Ok, you make an insurance bet.", "You busted!",
        "It is still your turn", "for taking too long", "is dealt out of the", "Dealer hits.",
        "You missed a", "You aren't playing", "You don't have 9 hands", "lose nothing",
        "deflector shields", "Deactivated"}) {
    EXPECT_NE(transcript.find(reached), std::string::npos) << "never reached: " << reached;
  }

  if (g_update) {
    ShowDiff(transcript);
    WriteFile(kTranscriptFile, transcript);
    WriteFile(kSignatureFile, signature + "\n");
    std::printf("signature %s recorded in %s\n", signature.c_str(), kSignatureFile.c_str());
    return;
  }
  std::string recorded = ReadFile(kSignatureFile);
  while (!recorded.empty() && (recorded.back() == '\n' || recorded.back() == '\r'))
    recorded.pop_back();
  if (recorded != signature) ShowDiff(transcript);
  EXPECT_EQ(signature, recorded)
      << "The session's behaviour changed. If that is meant, record it with "
         "build/default/veldra_signature_tests --update and commit both files.";
}

TEST(SignatureRun, TheSessionIsTheSameEachTime) {
  EXPECT_EQ(Session().Run(), Session().Run());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--update") g_update = true;
  }
  return RUN_ALL_TESTS();
}
