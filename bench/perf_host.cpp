// The host's side of the whole-process measurements (scripts/perf.sh):
//
//   perf_host init DIR NODES          a work directory as a host leaves it
//   perf_host logon DIR NODE NAME     a user on NODE
//   perf_host roundtrip DIR NODE N    N "/BJ CD" commands from NODE to the running dealer, one
//                                     after another: the time from the moment the dealer's change
//                                     flag is raised until the answer's change flag is raised
//   perf_host joinall DIR USERS       "/BJ ON" from each of nodes 1 to USERS at once, then "/BJ
//                                     CD" from node 1, to the running dealer: the time until the
//                                     CD answer is in node 1's files, per delivery the dealer made
//   perf_host bare DIR USERS [watched]  the same deliveries made with the bare system calls
//                                     that they need and nothing else: the floor for joinall.
//                                     "watched": under a change watch such as the dealer's own
//                                     (it costs every write to CHGIDX.TCH a notification)
#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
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
               "usage: perf_host init DIR NODES | logon DIR NODE NAME | roundtrip DIR NODE N |\n"
               "       joinall DIR USERS | bare DIR USERS [watched]\n");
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
  std::printf(
      "round trips: %d  p50: %.0f us  p90: %.0f us  p99: %.0f us  max: %.0f us  "
      "wrong or missing answers: %d\n",
      count, at(0.5), at(0.9), at(0.99), micros.back(), lost);
  return lost == 0 ? 0 : 1;
}

// When USERS users join one after another, the k-th is told (1 delivery) and the k - 1 already at
// the table hear of it; the CD answer is one more.
int64_t JoinDeliveries(int users) {
  return int64_t{users} * (users + 1) / 2 + 1;
}

int MarkedSlots(const kav::HostDir& host, int node) {
  int marked = 0;
  for (uint8_t byte : host.ReadFile(kav::FlagFile(node))) marked += byte == 1;
  return marked;
}

int JoinAll(kav::HostDir& host, int users) {
  auto dealer = host.FindDealer();
  if (!dealer) {
    std::fprintf(stderr, "no dealer logged on in %s\n", host.path().c_str());
    return 1;
  }
  for (int node = 1; node <= users; ++node) host.Drain(node);
  // Every command into the dealer's slots first, its change flag raised once at the end, so that
  // it reads them all in one pass and makes its deliveries one after another.
  const std::string flags_path = host.PathOf(kav::FlagFile(*dealer));
  const std::string records_path = host.PathOf(kav::MessageFile(*dealer));
  std::vector<uint8_t> flags, records;
  auto add = [&](int node, const char* text) {
    kav::Message m;
    m.type = kav::kPrivate;
    m.from_node = node;
    m.to_node = -1;
    m.sender = host.Handle(node);
    m.text = text;
    const std::vector<uint8_t> bytes = m.Encode();
    records.insert(records.end(), bytes.begin(), bytes.end());
    flags.push_back(1);
  };
  for (int node = 1; node <= users; ++node) add(node, "ON");
  add(1, "CD");
  host.WriteFile(kav::MessageFile(*dealer), records);
  host.WriteFile(kav::FlagFile(*dealer), flags);
  const int expected = users + 1;  // node 1: its own join, the others' joins, the CD answer
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint8_t> changes = host.ReadFile("CHGIDX.TCH");
  changes[static_cast<size_t>(*dealer)] = 1;
  host.WriteFile("CHGIDX.TCH", changes);
  const auto give_up = start + std::chrono::seconds(60);
  while (MarkedSlots(host, 1) < expected && std::chrono::steady_clock::now() < give_up) {
    timespec pause{0, 200000};
    nanosleep(&pause, nullptr);
  }
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  const bool whole = MarkedSlots(host, 1) == expected;
  const int64_t deliveries = JoinDeliveries(users);
  std::printf("dealer: %lld deliveries in %.0f us: %.2f us per delivery%s\n",
              static_cast<long long>(deliveries), us, us / static_cast<double>(deliveries),
              whole ? "" : " (INCOMPLETE)");
  return whole ? 0 : 1;
}

// One delivery with the bare calls and nothing else: open the flag file, read its slots in one
// read, mark the slot behind the last one, open the message file, write the record, close both,
// open CHGIDX.TCH, raise the receiver's flag, close it.
void BareDelivery(const std::string& dir, int node, const std::vector<uint8_t>& record) {
  static std::vector<uint8_t> slots(65536);
  const int flags = open((dir + kav::FlagFile(node)).c_str(), O_RDWR);
  const ssize_t count = pread(flags, slots.data(), slots.size(), 0);
  const off_t slot = count > 0 ? count : 0;
  const uint8_t taken = 1;
  const int messages = open((dir + kav::MessageFile(node)).c_str(), O_RDWR);
  if (pwrite(messages, record.data(), record.size(), slot * kav::kMessageBytes) < 0) std::abort();
  if (pwrite(flags, &taken, 1, slot) != 1) std::abort();
  close(messages);
  close(flags);
  const int changes = open((dir + "CHGIDX.TCH").c_str(), O_RDWR);
  if (pwrite(changes, &taken, 1, node) != 1) std::abort();
  close(changes);
}

int Bare(kav::HostDir& host, int users, bool watched) {
  // The dealer's watch: writes to CHGIDX.TCH, files moved into place or created in DIR. Never
  // read here, as the dealer does not read it while it sends.
  const int watch = watched ? inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
  if (watched && (inotify_add_watch(watch, host.path().c_str(), IN_MOVED_TO | IN_CREATE) < 0 ||
                  inotify_add_watch(watch, host.PathOf("CHGIDX.TCH").c_str(), IN_MODIFY) < 0)) {
    std::perror("inotify_add_watch");
    return 1;
  }
  kav::Message m;
  m.type = kav::kSystemText;
  m.from_node = 255;
  m.to_node = -1;
  m.text = "^A^pSomebody ^A^nwill be playing in the next ^A^pblackjack^A^n game!";
  const std::vector<uint8_t> record = m.Encode();
  const auto start = std::chrono::steady_clock::now();
  for (int joiner = 1; joiner <= users; ++joiner) {
    BareDelivery(host.path(), joiner, record);
    for (int node = 1; node < joiner; ++node) BareDelivery(host.path(), node, record);
  }
  BareDelivery(host.path(), 1, record);
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  const int64_t deliveries = JoinDeliveries(users);
  std::printf("bare calls%s: %lld deliveries in %.0f us: %.2f us per delivery\n",
              watched ? " (watched)" : "", static_cast<long long>(deliveries), us,
              us / static_cast<double>(deliveries));
  if (watch >= 0) close(watch);
  return 0;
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
  if (verb == "roundtrip" && argc == 5)
    return RoundTrip(host, std::atoi(argv[3]), std::atoi(argv[4]));
  if (verb == "joinall" && argc == 4) return JoinAll(host, std::atoi(argv[3]));
  if (verb == "bare" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "watched")))
    return Bare(host, std::atoi(argv[3]), argc == 5);
  return Usage();
}
