// The bank's cost per event, for both stores side by side in one run: a settlement (the new
// balances of six players, one transaction) and a claim (a user first seen: his seat and his
// account). The SQLite bank is a file under $TMPDIR (default /tmp) in WAL mode with
// synchronous=FULL; the PostgreSQL bank is a server of the program's own under /tmp that flushes
// its commits to the disk (fsync on), reached over its Unix socket.
//
//   build/default/bench_bank [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bank/account_store.h"
#include "host_files.h"
#include "support/postgres_server.h"

namespace {

pgtest::PostgresServer& Server() {
  static pgtest::PostgresServer server(/*durable=*/true);
  return server;
}

// A store on a fresh bank of the kind the benchmark's argument names (0 SQLite, 1 PostgreSQL),
// or nullptr with the reason in *why.
std::unique_ptr<bank::AccountStore> FreshStore(int64_t kind, std::string* why) {
  static kav::TempDir dir;
  static int made = 0;
  const std::string name = "bench" + std::to_string(++made);
  bank::StoreOptions options;
  if (kind == 0) {
    options.location = dir.path() + name + ".db";
  } else {
    if (!Server().started() || !Server().CreateDatabase(name)) {
      *why = "no PostgreSQL server: " + Server().error();
      return nullptr;
    }
    options.location = Server().Url(name);
  }
  bank::Outcome outcome;
  auto store = bank::OpenAccountStore(options, &outcome);
  if (store == nullptr) *why = outcome.message;
  return store;
}

const char* KindName(int64_t kind) {
  return kind == 0 ? "sqlite" : "postgresql";
}

void BM_Settlement(benchmark::State& state) {
  std::string why;
  auto store = FreshStore(state.range(0), &why);
  if (store == nullptr) return state.SkipWithError(why.c_str());
  std::vector<bank::BalanceWrite> writes;
  for (int player = 1; player <= 6; ++player) {
    const std::string handle = "Player" + std::to_string(player);
    bank::Claimed claimed;
    if (!store->Claim("bench", handle, 1000, &claimed).ok() || !claimed.seated)
      return state.SkipWithError("cannot seat the players");
    writes.push_back({handle, 1000});
  }
  int32_t round = 0;
  for (auto _ : state) {
    ++round;
    for (bank::BalanceWrite& write : writes) write.balance = 1000 + (round % 2 == 0 ? 10 : -10);
    if (!store->Write("bench", writes).ok()) return state.SkipWithError("a write failed");
  }
  state.SetLabel(KindName(state.range(0)));
}
BENCHMARK(BM_Settlement)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Claim(benchmark::State& state) {
  std::string why;
  auto store = FreshStore(state.range(0), &why);
  if (store == nullptr) return state.SkipWithError(why.c_str());
  int64_t user = 0;
  for (auto _ : state) {
    bank::Claimed claimed;
    if (!store->Claim("bench", "User" + std::to_string(++user), 1000, &claimed).ok())
      return state.SkipWithError("a claim failed");
  }
  state.SetLabel(KindName(state.range(0)));
}
BENCHMARK(BM_Claim)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
