// Feeds arbitrary bytes to the dealer as the host's records: the first 124 bytes become the
// NODEIDX.TCH record of the users' nodes (names and genders of any bytes), the rest is cut into
// 309-byte MessageRecords that are handed to HandleMessage one after another, while the table's
// timed steps run between them, so that every message meets a table in some state of a game.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "commands/dispatch.h"
#include "host_files.h"
#include "hostlink/receivers.h"
#include "hostlink/records.h"
#include "platform/console.h"
#include "platform/record_file.h"
#include "support/platform_fakes.h"
#include "table/game.h"
#include "table/play.h"
#include "table/table_state.h"

namespace {

constexpr int kNodes = 255;
constexpr uint8_t kDealer = 200;

// Draws from the input's own bytes, so a crash replays exactly.
class BytesRandom final : public table::Random {
 public:
  explicit BytesRandom(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  int Uniform(int low, int high) override {
    const uint32_t at = counter_++;
    uint32_t value = bytes_.empty() ? at : bytes_[at % bytes_.size()] + at;
    return low + static_cast<int>(value % static_cast<uint32_t>(high - low + 1));
  }

 private:
  std::span<const uint8_t> bytes_;
  uint32_t counter_ = 0;
};

[[noreturn]] void FailOnFatal(const platform::FatalError& error) {
  // No file of this work directory ever goes missing: a fatal error here is a fault.
  std::fprintf(stderr, "%s\n", platform::FatalReport(error).c_str());
  std::abort();
}

struct World {
  World() {
    std::string pattern = "/dev/shm/veldra-fuzz-XXXXXX";
    if (!std::filesystem::exists("/dev/shm")) pattern = "/tmp/veldra-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern + "/";
    host = std::make_unique<kav::HostDir>(path);
    host->Init(kNodes);
    for (int node = 1; node <= 6; ++node) host->LogOnUser(node, "user" + std::to_string(node));
    host->LogOnUser(kDealer, "BJ\blackjack Dealer");
  }
  std::string path;
  std::unique_ptr<kav::HostDir> host;
  platform::Files files{platform::RealDisk(), platform::RetryPolicy{1, {}, {}, {}}, FailOnFatal};
  platform::QuietConsole console;
};

World& TheWorld() {
  static World world;
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& world = TheWorld();
  std::span<const uint8_t> input(data, size);

  // Users' names and genders out of the input.
  std::vector<uint8_t> user(hostlink::kNodeIndexRecordSize, 0);
  for (size_t i = 0; i < user.size() && i < input.size(); ++i) user[i] = input[i];
  std::vector<uint8_t> index = world.host->ReadFile(hostlink::kNodeIndexFile);
  for (int node = 1; node <= 6; ++node) {
    std::copy(user.begin(), user.end(),
              index.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(node) *
                                                          hostlink::kNodeIndexRecordSize));
  }
  world.host->WriteFile(hostlink::kNodeIndexFile, index);
  // Empty the files of the nodes that the last input wrote to.
  std::vector<uint8_t> changes = world.host->ReadFile(hostlink::kChangeIndexFile);
  bool any = false;
  for (size_t node = 1; node < changes.size(); ++node) {
    if (changes[node] == 0) continue;
    any = true;
    changes[node] = 0;
    world.host->WriteFile(kav::FlagFile(static_cast<int>(node)), {});
    world.host->WriteFile(kav::MessageFile(static_cast<int>(node)), {});
  }
  if (any) world.host->WriteFile(hostlink::kChangeIndexFile, changes);

  BytesRandom random(input);
  const std::unique_ptr<table::Game> game =
      table::NewGame({world.path, kDealer, &world.files, &world.console}, random);
  table::CountingPacer pacer(game->table);
  game->pacer = &pacer;

  (void)hostlink::UserName(game->link, 1);
  (void)hostlink::NodeIsFemale(game->link, 1);

  const size_t seated = input.empty() ? 0 : input[0] % 4;
  for (size_t node = 1; node <= seated; ++node) {
    game->table.seats[node].status = table::SeatStatus::kWaiting;
  }
  table::StartGame(*game);

  size_t step = 0;
  for (size_t at = hostlink::kNodeIndexRecordSize; at + hostlink::kMessageRecordSize <= size;
       at += hostlink::kMessageRecordSize, ++step) {
    std::span<const uint8_t, hostlink::kMessageRecordSize> bytes(data + at,
                                                                 hostlink::kMessageRecordSize);
    commands::HandleMessage(*game, hostlink::DecodeMessage(bytes));
    table::TableState& state = game->table;
    if (state.game_in_progress && state.current_turn == -1) table::DealerPlays(*game);
    if (state.game_in_progress && step % 7 == 6) table::TurnTimedOut(*game);
    if (!state.game_in_progress && step % 3 == 2) table::StartGame(*game);
    if (state.game_in_progress && state.current_turn == -1) table::DealerPlays(*game);
  }
  return 0;
}
