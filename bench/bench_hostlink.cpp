// Costs of the host link on a real disk: one delivery of a group send against the bare system
// calls that one delivery needs, and how sending and reading grow with slots and nodes.
//
//   build/default/bench_hostlink [--benchmark_filter=...]
//
// The work directory is made under $TMPDIR (default /tmp): run it on the disk you care about.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host_files.h"
#include "hostlink/receivers.h"
#include "hostlink/records.h"
#include "hostlink/senders.h"
#include "platform/console.h"
#include "platform/record_file.h"
#include "support/platform_fakes.h"

namespace {

constexpr int kDealer = 255;

// A host with `nodes` users logged on (nodes 1..nodes) and the dealer on node 255, and each
// user's flag file holding `slots` slots: all taken but the last two, so that every delivery
// takes the one before the last (the first free slot behind the last marked one) and a reset
// puts it back.
struct Bench {
  Bench(int nodes, int slots) : host(dir.path()), slots_per_node(slots) {
    host.Init(255);
    host.LogOnUser(kDealer, "BJ\blackjack Dealer");
    for (int node = 1; node <= nodes; ++node) host.LogOnUser(node, "user" + std::to_string(node));
    for (int node = 1; node <= nodes; ++node) {
      host.WriteFile(kav::FlagFile(node), Slots());
      host.WriteFile(kav::MessageFile(node),
                     std::vector<uint8_t>(static_cast<size_t>(slots) * kav::kMessageBytes, 0));
    }
    link.work_path = dir.path();
    link.own_node = kDealer;
    link.files = &files;
    link.console = &console;
  }
  std::vector<uint8_t> Slots() const {
    std::vector<uint8_t> bytes(static_cast<size_t>(slots_per_node), 1);
    if (slots_per_node >= 2) bytes[bytes.size() - 2] = bytes[bytes.size() - 1] = 0;
    return bytes;
  }
  // Frees the slot that the last delivery took on each of `nodes` nodes.
  void Reset(int nodes) {
    const uint8_t free_slot = 0;
    const size_t slot = slots_per_node >= 2 ? static_cast<size_t>(slots_per_node - 2) : 0;
    for (int node = 1; node <= nodes; ++node) {
      int fd = ::open(host.PathOf(kav::FlagFile(node)).c_str(), O_RDWR);
      if (slots_per_node >= 2) {
        ::pwrite(fd, &free_slot, 1, static_cast<off_t>(slot));
      } else {
        ::ftruncate(fd, slots_per_node);
      }
      ::close(fd);
    }
  }

  kav::TempDir dir;
  kav::HostDir host;
  int slots_per_node;
  platform::Files files;
  platform::QuietConsole console;
  hostlink::HostLink link;
};

// One SendToAll to 253 users against the bare system calls that the same 253 deliveries need
// (open the flag file, its size, read its slots, mark the slot, open the message file, write the
// record, close both, open the change index, raise the flag, close it; after one open and read
// of NODEIDX2.TCH), taken in turns within each iteration so that both meet the same machine.
// Counters: microseconds per delivery of each, and their ratio.
void BM_DeliveryAgainstBareSystemCalls(benchmark::State& state) {
  constexpr int kUsers = 253;
  Bench bench(kUsers, 2);
  std::vector<std::string> flags, messages;
  for (int node = 1; node <= kUsers; ++node) {
    flags.push_back(bench.host.PathOf(kav::FlagFile(node)));
    messages.push_back(bench.host.PathOf(kav::MessageFile(node)));
  }
  const std::string changes = bench.host.PathOf("CHGIDX.TCH");
  const std::string activity = bench.host.PathOf("NODEIDX2.TCH");
  const std::vector<uint8_t> record(kav::kMessageBytes, 0);
  auto bare_group_send = [&] {
    uint8_t in_use[256];
    struct stat st {};
    int index = ::open(activity.c_str(), O_RDWR | O_CLOEXEC);
    ::fstat(index, &st);
    ::pread(index, in_use, 256, 0);
    for (int i = 0; i < kUsers; ++i) {
      uint8_t slots[8];
      const uint8_t one = 1;
      int f = ::open(flags[static_cast<size_t>(i)].c_str(), O_RDWR | O_CLOEXEC);
      ::fstat(f, &st);
      ::pread(f, slots, static_cast<size_t>(st.st_size), 0);
      ::pwrite(f, &one, 1, 0);
      int m = ::open(messages[static_cast<size_t>(i)].c_str(), O_RDWR | O_CLOEXEC);
      ::pwrite(m, record.data(), record.size(), 0);
      ::close(m);
      ::close(f);
      int c = ::open(changes.c_str(), O_RDWR | O_CLOEXEC);
      ::pwrite(c, &one, 1, i + 1);
      ::close(c);
    }
    ::close(index);
  };
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, bare{};
  for (auto _ : state) {
    auto start = Clock::now();
    hostlink::SendToAll(bench.link, hostlink::MsgSystemText, "",
                        "^A^nA new ^A^pblackjack ^A^ngame has begun!");
    ours += Clock::now() - start;
    state.PauseTiming();
    bench.Reset(kUsers);
    state.ResumeTiming();
    start = Clock::now();
    bare_group_send();
    bare += Clock::now() - start;
    state.PauseTiming();
    bench.Reset(kUsers);
    state.ResumeTiming();
  }
  const double deliveries = static_cast<double>(state.iterations()) * kUsers;
  const double ours_us = std::chrono::duration<double, std::micro>(ours).count() / deliveries;
  const double bare_us = std::chrono::duration<double, std::micro>(bare).count() / deliveries;
  state.counters["module_us"] = ours_us;
  state.counters["bare_us"] = bare_us;
  state.counters["ratio"] = ours_us / bare_us;
}
BENCHMARK(BM_DeliveryAgainstBareSystemCalls)->Unit(benchmark::kMillisecond);

// A group send to `nodes` users whose flag files hold `slots` slots each.
void BM_GroupSendBySlotsAndNodes(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  const int slots = static_cast<int>(state.range(1));
  Bench bench(nodes, slots);
  for (auto _ : state) {
    hostlink::SendToAll(bench.link, hostlink::MsgSystemText, "", "scaling");
    state.PauseTiming();
    bench.Reset(nodes);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * nodes);
}
BENCHMARK(BM_GroupSendBySlotsAndNodes)
    ->ArgsProduct({{8, 64, 254}, {2, 16, 256, 4096}})
    ->Unit(benchmark::kMicrosecond);

// Reading the dealer's own files when `slots` messages wait.
void BM_ReadOwnMessagesBySlots(benchmark::State& state) {
  const int slots = static_cast<int>(state.range(0));
  Bench bench(0, 0);
  std::vector<uint8_t> records;
  for (int i = 0; i < slots; ++i) {
    kav::Message m;
    m.type = kav::kPrivate;
    m.from_node = 1;
    m.sender = "user1";
    m.text = "CD " + std::to_string(i);  // every record differs from the one before it
    std::vector<uint8_t> r = m.Encode();
    records.insert(records.end(), r.begin(), r.end());
  }
  bench.host.WriteFile(kav::MessageFile(kDealer), records);
  const std::vector<uint8_t> taken(static_cast<size_t>(slots), 1);
  int handled = 0;
  hostlink::WaitingSlots waiting;
  for (auto _ : state) {
    state.PauseTiming();
    bench.host.WriteFile(kav::FlagFile(kDealer), taken);
    bench.host.WriteFile(kav::MessageFile(kDealer), records);  // read records are blanked
    state.ResumeTiming();
    hostlink::ReadPendingMessages(bench.link, waiting,
                                  [&](const hostlink::MessageRecord&) { ++handled; });
  }
  benchmark::DoNotOptimize(handled);
  state.SetItemsProcessed(state.iterations() * slots);
}
BENCHMARK(BM_ReadOwnMessagesBySlots)
    ->Arg(1)
    ->Arg(16)
    ->Arg(256)
    ->Arg(4096)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
