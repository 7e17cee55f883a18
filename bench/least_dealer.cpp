// The least possible answering loop, the yardstick for the dealer's "/BJ CD" round trip
// (scripts/round_trip_perf.sh): it takes the first free node, waits on the same change
// notification as the dealer, takes its messages out of its slots and answers each "CD" by the
// slot rule, and does nothing else: no table, no console, no checks beyond what it needs.
//
//   least_dealer DIR      runs until SIGTERM or SIGINT
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t kRecord = 309;
constexpr char kHandle[] = "BJ least loop";
constexpr char kAnswer[] = "^A^nYou have ^A^p1000^A^n Cyberdollars.";

volatile std::sig_atomic_t g_stop = 0;
void Stop(int) {
  g_stop = 1;
}

std::string g_dir;
std::string PathOf(const char* prefix, int node) {
  char name[16];
  std::snprintf(name, sizeof name, "%s%05d.TCH", prefix, node);
  return g_dir + name;
}

int OpenRw(const std::string& path, int flags = 0) {
  return open(path.c_str(), O_RDWR | flags, 0644);
}

// The first free slot behind the last marked one, never the last existing slot; else a new one.
off_t ChooseSlot(const uint8_t* slots, ssize_t count) {
  ssize_t last_marked = -1;
  for (ssize_t i = count - 1; i >= 0; --i) {
    if (slots[i] == 1) {
      last_marked = i;
      break;
    }
  }
  for (ssize_t i = last_marked + 1; i + 1 < count; ++i) {
    if (slots[i] == 0) return i;
  }
  return count;
}

void Answer(int node) {
  std::array<uint8_t, kRecord> record{};
  record[2] = 9;  // system text
  record[4] = static_cast<uint8_t>(node);
  record[6] = record[7] = 0xFF;  // to -1
  std::memcpy(record.data() + 41, kAnswer, sizeof kAnswer - 1);
  record[297] = 1;
  static std::array<uint8_t, 4096> slots;
  const int flags = OpenRw(PathOf("MIX", node));
  const ssize_t count = pread(flags, slots.data(), slots.size(), 0);
  const off_t slot = ChooseSlot(slots.data(), count > 0 ? count : 0);
  const int messages = OpenRw(PathOf("MSG", node));
  const uint8_t taken = 1;
  if (pwrite(messages, record.data(), record.size(), slot * static_cast<off_t>(kRecord)) < 0 ||
      pwrite(flags, &taken, 1, slot) != 1) {
    std::perror("answer");
  }
  close(messages);
  close(flags);
  const int changes = OpenRw(g_dir + "CHGIDX.TCH");
  if (pwrite(changes, &taken, 1, node) != 1) std::perror("change flag");
  close(changes);
}

// Takes every marked message out of the own slots and answers the CDs.
void ReadMessages(int own) {
  const int changes = OpenRw(g_dir + "CHGIDX.TCH");
  uint8_t flag = 0;
  if (pread(changes, &flag, 1, own) != 1 || flag != 1) {
    close(changes);
    return;
  }
  const uint8_t clear = 0;
  if (pwrite(changes, &clear, 1, own) != 1) std::perror("clear");
  close(changes);
  static std::array<uint8_t, 4096> slots;
  const int flags = OpenRw(PathOf("MIX", own));
  const int messages = OpenRw(PathOf("MSG", own));
  const ssize_t count = pread(flags, slots.data(), slots.size(), 0);
  std::array<uint8_t, kRecord> record{};
  const std::array<uint8_t, kRecord> blank{};
  for (ssize_t slot = 0; slot < count; ++slot) {
    if (slots[static_cast<size_t>(slot)] != 1) continue;
    const off_t at = slot * static_cast<off_t>(kRecord);
    if (pread(messages, record.data(), kRecord, at) != static_cast<ssize_t>(kRecord)) continue;
    if (pwrite(messages, blank.data(), kRecord, at) < 0 || pwrite(flags, &clear, 1, slot) != 1) {
      std::perror("free slot");
    }
    const int from = record[4] | (record[5] << 8);
    if (record[2] == 6 && std::strcmp(reinterpret_cast<const char*>(record.data() + 41), "CD") == 0)
      Answer(from);
  }
  close(messages);
  close(flags);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: least_dealer DIR\n");
    return 2;
  }
  g_dir = argv[1];
  if (g_dir.back() != '/') g_dir += '/';
  std::signal(SIGTERM, Stop);
  std::signal(SIGINT, Stop);

  // The first free node: its message files emptied, its record's handle, its byte in use.
  const int activity = OpenRw(g_dir + "NODEIDX2.TCH");
  std::array<uint8_t, 256> in_use{};
  const ssize_t nodes = pread(activity, in_use.data(), in_use.size(), 0);
  int own = 1;
  while (own < nodes && in_use[static_cast<size_t>(own)] != 0) ++own;
  if (own >= nodes) {
    std::fprintf(stderr, "no free node in %s\n", g_dir.c_str());
    return 1;
  }
  close(OpenRw(PathOf("MSG", own), O_CREAT | O_TRUNC));
  close(OpenRw(PathOf("MIX", own), O_CREAT | O_TRUNC));
  std::array<uint8_t, 124> node_record{};
  std::memcpy(node_record.data() + 2, kHandle, sizeof kHandle - 1);
  const int index = OpenRw(g_dir + "NODEIDX.TCH");
  if (pwrite(index, node_record.data(), node_record.size(), own * 124) < 0) std::perror("index");
  close(index);
  const uint8_t one = 1;
  if (pwrite(activity, &one, 1, own) != 1) std::perror("in use");
  close(activity);
  std::printf("least_dealer on node %d\n", own);
  std::fflush(stdout);

  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  inotify_add_watch(watch, g_dir.c_str(), IN_MODIFY | IN_MOVED_TO | IN_CREATE);
  std::array<char, 4096> events;
  while (g_stop == 0) {
    ReadMessages(own);
    pollfd fd{watch, POLLIN, 0};
    if (poll(&fd, 1, 1000) > 0) {
      while (read(watch, events.data(), events.size()) > 0) {
      }
    }
  }
  const uint8_t zero = 0;
  const int leave = OpenRw(g_dir + "NODEIDX2.TCH");
  if (pwrite(leave, &zero, 1, own) != 1) std::perror("leave");
  close(leave);
  return 0;
}
