// What the bank costs the table: games of four in-process players (hit below 17, stay otherwise)
// on an in-memory host, without a bank, with the SQLite bank in a real file (WAL,
// synchronous=FULL, so every transaction waits for the disk) and with the PostgreSQL bank on a
// server of the program's own under /tmp (over its Unix socket; fsync on, so every commit waits
// for the disk too). BM_Settlement times the dealer's
// play and settlement alone (one transaction with the bank), BM_Game the whole game (the busts
// are a transaction each), BM_Balance one "/BJ CD" handled.
//
//   build/default/bench_bank [--benchmark_filter=...]    (the file goes under $TMPDIR or /tmp)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bank/account_store.h"
#include "commands/dispatch.h"
#include "hostlink/records.h"
#include "platform/memory_disk.h"
#include "platform/record_file.h"
#include "support/platform_fakes.h"
#include "support/postgres_server.h"
#include "table/account_book.h"
#include "table/game.h"
#include "table/hand.h"
#include "table/play.h"

namespace {

constexpr int kNodes = 8;
constexpr int kDealer = 8;
constexpr int kPlayers = 4;

std::string Path(int node, const char* prefix) {
  return std::string("/w/") + prefix + hostlink::PaddedNodeNumber(node).str() + ".TCH";
}

// The benchmarks' argument: which bank.
enum Bank : int64_t { kNoBank = 0, kSqlite = 1, kPostgres = 2 };

const char* BankName(int64_t bank) {
  return bank == kSqlite ? "SQLite bank" : bank == kPostgres ? "PostgreSQL bank" : "no bank";
}

pgtest::PostgresServer& Server() {
  static pgtest::PostgresServer server(/*durable=*/true);
  return server;
}

// A table of four players on an in-memory host, with the bank `bank`.
class Table {
 public:
  explicit Table(int64_t bank) : files_(disk_), random_(42) {
    auto& f = disk_.files();
    f["/w/NODEIDX.TCH"] = std::vector<uint8_t>((kNodes + 1) * hostlink::kNodeIndexRecordSize, 0);
    f["/w/NODEIDX2.TCH"] = std::vector<uint8_t>(kNodes + 1, 1);
    f["/w/CHGIDX.TCH"] = std::vector<uint8_t>(kNodes + 1, 0);
    for (int node = 1; node <= kNodes; ++node) {
      f[Path(node, "MIX")] = {};
      f[Path(node, "MSG")] = {};
      // Each player's handle, so that each has an account of his own.
      auto& index = f["/w/NODEIDX.TCH"];
      const std::string name = "Player" + std::to_string(node);
      const size_t handle_at = static_cast<size_t>(node) * hostlink::kNodeIndexRecordSize + 2;
      std::copy(name.begin(), name.end(), index.begin() + static_cast<std::ptrdiff_t>(handle_at));
    }
    game_ = table::NewGame({"/w/", kDealer, &files_, &console_}, random_);
    pacer_ = std::make_unique<table::CountingPacer>(game_->table);
    game_->pacer = pacer_.get();
    if (bank != kNoBank) {
      const char* tmp = std::getenv("TMPDIR");
      dir_ = std::filesystem::path(tmp != nullptr ? tmp : "/tmp") /
             ("bench_bank." + std::to_string(::getpid()));
      std::filesystem::create_directories(dir_);
      bank::StoreOptions options;
      options.location = (dir_ / "bank.db").string();
      options.owner = "bench";
      if (bank == kPostgres) {
        static int databases = 0;
        const std::string name = "bench" + std::to_string(++databases);
        if (!Server().started() || !Server().CreateDatabase(name))
          throw std::runtime_error("no PostgreSQL server: " + Server().error());
        options.location = Server().Url(name);
      }
      bank::Outcome outcome;
      store_ = bank::OpenAccountStore(options, &outcome);
      if (!store_) throw std::runtime_error(outcome.message);
      keeper_ = std::make_unique<table::BookKeeper>(*store_);
      game_->keeper = keeper_.get();
    }
    for (int node = 1; node <= kPlayers; ++node) Command(node, "ON");
  }
  ~Table() {
    game_->keeper = nullptr;
    keeper_.reset();
    store_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void Command(int node, const char* text) {
    commands::HandleMessage(
        *game_,
        hostlink::BuildMessage(hostlink::MsgPrivate, static_cast<int16_t>(node), "player", text));
  }
  // Deals and plays every player's turn; the dealer's turn is then due.
  void DealAndPlay() {
    table::StartGame(*game_);
    table::TableState& t = game_->table;
    while (t.game_in_progress && t.current_turn > 0) {
      const auto node = static_cast<size_t>(t.current_turn);
      Command(t.current_turn, table::HandValue(t.seats[node].hands[1].cards) < 17 ? "HIT" : "STAY");
    }
  }
  void Settle() {
    if (game_->table.game_in_progress) table::DealerPlays(*game_);
  }
  // Frees every slot of the players' files, as a host that shows every message would.
  void Drain() {
    for (int node = 1; node < kDealer; ++node) {
      auto& flags = disk_.files()[Path(node, "MIX")];
      std::fill(flags.begin(), flags.end(), 0);
    }
  }

 private:
  platform::MemoryDisk disk_;
  platform::Files files_;
  platform::QuietConsole console_;
  table::SystemRandom random_;
  std::unique_ptr<table::Game> game_;
  std::unique_ptr<table::CountingPacer> pacer_;
  std::filesystem::path dir_;
  std::unique_ptr<bank::AccountStore> store_;
  std::unique_ptr<table::BookKeeper> keeper_;
};

void BM_Settlement(benchmark::State& state) {
  Table table(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    table.Drain();
    table.DealAndPlay();
    state.ResumeTiming();
    table.Settle();
  }
  state.SetLabel(BankName(state.range(0)));
}
BENCHMARK(BM_Settlement)->Arg(kNoBank)->Arg(kSqlite)->Arg(kPostgres)->UseRealTime();

void BM_Game(benchmark::State& state) {
  Table table(state.range(0));
  for (auto _ : state) {
    table.Drain();
    table.DealAndPlay();
    table.Settle();
  }
  state.SetLabel(BankName(state.range(0)));
}
BENCHMARK(BM_Game)->Arg(kNoBank)->Arg(kSqlite)->Arg(kPostgres)->UseRealTime();

void BM_Balance(benchmark::State& state) {
  Table table(state.range(0));
  for (auto _ : state) {
    table.Command(1, "CD");
    state.PauseTiming();
    table.Drain();
    state.ResumeTiming();
  }
  state.SetLabel(BankName(state.range(0)));
}
BENCHMARK(BM_Balance)->Arg(kNoBank)->Arg(kSqlite)->Arg(kPostgres)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
