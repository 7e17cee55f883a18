// The host's side of the whole-process measurements (scripts/perf.sh):
//
//   perf_host init DIR NODES          a work directory as a host leaves it
//   perf_host logon DIR NODE NAME     a user on NODE
//   perf_host roundtrip DIR NODE N    N "/BJ CD" commands from NODE to the running dealer, one
//                                     after another: the time from the moment the dealer's change
//                                     flag is raised until the answer's change flag is raised
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_files.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: perf_host init DIR NODES | logon DIR NODE NAME | roundtrip DIR NODE N\n");
  return 2;
}

int RoundTrip(kav::HostDir& host, int node, int count) {
  auto dealer = host.FindDealer();
  if (!dealer) {
    std::fprintf(stderr, "no dealer logged on in %s\n", host.path().c_str());
    return 1;
  }
  host.Drain(node);
  kav::Message command;
  command.type = kav::kPrivate;
  command.from_node = node;
  command.sender = host.Handle(node);
  command.text = "CD";
  std::vector<double> micros;
  int lost = 0;
  for (int i = 0; i < count; ++i) {
    // From just before the host's delivery, whose last write raises the dealer's change flag, so
    // the figure includes the host's own writes.
    const auto start = std::chrono::steady_clock::now();
    host.Deliver(*dealer, command);
    const auto give_up = start + std::chrono::seconds(5);
    // Yields while it looks, so that a dealer woken on the same processor is not held up by
    // the probe's own spinning.
    while (host.ChangeFlag(node) != 1 && std::chrono::steady_clock::now() < give_up) {
      sched_yield();
    }
    const auto end = std::chrono::steady_clock::now();
    std::vector<kav::Message> answers = host.Drain(node);
    if (answers.size() != 1 || answers[0].text.find("You have") == std::string::npos) ++lost;
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    timespec pause{0, (std::rand() % 5 + 1) * 1000000L};  // not in step with the dealer's waits
    nanosleep(&pause, nullptr);
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))];
  };
  std::printf("round trips: %d  p50: %.0f us  p90: %.0f us  p99: %.0f us  max: %.0f us  "
              "wrong or missing answers: %d\n",
              count, at(0.5), at(0.9), at(0.99), micros.back(), lost);
  return lost == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string verb = argv[1];
  kav::HostDir host(argv[2]);
  if (verb == "init" && argc == 4) {
    host.Init(std::atoi(argv[3]));
    return 0;
  }
  if (verb == "logon" && argc == 5) {
    host.LogOnUser(std::atoi(argv[3]), argv[4]);
    return 0;
  }
  if (verb == "roundtrip" && argc == 5) return RoundTrip(host, std::atoi(argv[3]), std::atoi(argv[4]));
  return Usage();
}
