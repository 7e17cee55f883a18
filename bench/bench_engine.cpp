// The table and the commands alone, without file costs: games dealt, played by four in-process
// players (hit below 17, stay otherwise) and settled, on an in-memory disk.
//
//   build/default/bench_engine
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "commands/dispatch.h"
#include "hostlink/records.h"
#include "platform/console.h"
#include "platform/memory_disk.h"
#include "platform/record_file.h"
#include "support/platform_fakes.h"
#include "table/game.h"
#include "table/hand.h"
#include "table/play.h"
#include "table/table_state.h"

namespace {

constexpr int kNodes = 8;
constexpr int kDealer = 8;
constexpr int kPlayers = 4;

std::string Path(int node, const char* prefix) {
  return std::string("/w/") + prefix + hostlink::PaddedNodeNumber(node).str() + ".TCH";
}

// An empty work directory on the memory disk with every node in use.
void MakeHost(platform::MemoryDisk& disk) {
  disk.files()["/w/NODEIDX.TCH"] =
      std::vector<uint8_t>((kNodes + 1) * hostlink::kNodeIndexRecordSize, 0);
  disk.files()["/w/NODEIDX2.TCH"] = std::vector<uint8_t>(kNodes + 1, 1);
  disk.files()["/w/CHGIDX.TCH"] = std::vector<uint8_t>(kNodes + 1, 0);
  for (int node = 1; node <= kNodes; ++node) {
    disk.files()[Path(node, "MIX")] = {};
    disk.files()[Path(node, "MSG")] = {};
  }
}

// Frees every slot of the players' files, as a host that shows every message would.
void DrainAll(platform::MemoryDisk& disk) {
  for (int node = 1; node < kDealer; ++node) {
    auto& flags = disk.files()[Path(node, "MIX")];
    std::fill(flags.begin(), flags.end(), 0);
  }
}

void Command(table::Game& game, int node, const char* text) {
  commands::HandleMessage(game, hostlink::BuildMessage(hostlink::MsgPrivate,
                                                       static_cast<int16_t>(node), "player", text));
}

void BM_GamesDealtPlayedAndSettled(benchmark::State& state) {
  platform::MemoryDisk disk;
  MakeHost(disk);
  platform::Files files(disk);
  platform::QuietConsole console;
  table::SystemRandom random(42);
  const std::unique_ptr<table::Game> game =
      table::NewGame({"/w/", kDealer, &files, &console}, random);
  table::CountingPacer pacer(game->table);
  game->pacer = &pacer;
  for (int node = 1; node <= kPlayers; ++node) Command(*game, node, "ON");

  int64_t games = 0;
  for (auto _ : state) {
    table::StartGame(*game);
    table::TableState& t = game->table;
    while (t.game_in_progress && t.current_turn > 0) {
      const auto node = static_cast<size_t>(t.current_turn);
      Command(*game, t.current_turn,
              table::HandValue(t.seats[node].hands[1].cards) < 17 ? "HIT" : "STAY");
    }
    if (t.game_in_progress) table::DealerPlays(*game);
    DrainAll(disk);
    ++games;
  }
  state.SetItemsProcessed(games);
  state.SetLabel("items = games");
}
BENCHMARK(BM_GamesDealtPlayedAndSettled);

}  // namespace

BENCHMARK_MAIN();
