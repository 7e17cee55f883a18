// The least possible answering loop, the yardstick for the dealer's "/BJ CD" round trip
// (scripts/round_trip_perf.sh): it takes the first free node, waits on the same change
// notification as the dealer, takes its messages out of its slots and answers each "CD" by the
// slot rule, and does nothing else: no table, no console, no checks beyond what it needs.
//
//   least_dealer DIR [--settle MS]      runs until SIGTERM or SIGINT
//
// Without --settle it takes each record at its first read; with it, by the dealer's rule (two
// reads MS milliseconds apart that agree, one pause per pass).
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
long g_settle_ms = 0;  // 0: each record taken at its first read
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

// Reads a slot's record; false when the file ends before it.
bool ReadRecord(int messages, ssize_t slot, std::array<uint8_t, kRecord>& record) {
  return pread(messages, record.data(), kRecord, slot * static_cast<off_t>(kRecord)) ==
         static_cast<ssize_t>(kRecord);
}

void Settle() {
  const timespec settle{0, g_settle_ms * 1000000L};
  nanosleep(&settle, nullptr);
}

// Takes every marked message out of the own slots and answers the CDs. With a settle time, a
// record is taken when two reads that far apart agree and it is not blank, the rule by which a
// host's record is whole; one not whole yet is read again a settle time later.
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
  static std::array<std::array<uint8_t, kRecord>, 4096> first;
  const int flags = OpenRw(PathOf("MIX", own));
  const int messages = OpenRw(PathOf("MSG", own));
  const ssize_t count = pread(flags, slots.data(), slots.size(), 0);
  const std::array<uint8_t, kRecord> blank{};
  bool any = false;
  for (ssize_t slot = 0; slot < count && g_settle_ms > 0; ++slot) {
    const auto at = static_cast<size_t>(slot);
    if (slots[at] != 1) continue;
    any = true;
    if (!ReadRecord(messages, slot, first[at])) slots[at] = 0;
  }
  if (any) Settle();
  std::array<uint8_t, kRecord> record{};
  for (ssize_t slot = 0; slot < count; ++slot) {
    const auto at = static_cast<size_t>(slot);
    if (slots[at] != 1 || !ReadRecord(messages, slot, record)) continue;
    // Read again while the two reads disagree, up to 3 s; then it is taken as it stands.
    for (long retries = 3000 / std::max(g_settle_ms, 1L);
         g_settle_ms > 0 && retries > 0 && (record != first[at] || record == blank); --retries) {
      first[at] = record;
      Settle();
      if (!ReadRecord(messages, slot, record)) break;
    }
    const off_t offset = slot * static_cast<off_t>(kRecord);
    if (pwrite(messages, blank.data(), kRecord, offset) < 0 ||
        pwrite(flags, &clear, 1, slot) != 1) {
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
  if (argc == 4 && std::strcmp(argv[2], "--settle") == 0) {
    g_settle_ms = std::strtol(argv[3], nullptr, 10);
  }
  if ((argc != 2 && argc != 4) || (argc == 4 && (g_settle_ms < 1 || g_settle_ms > 999))) {
    std::fprintf(stderr, "usage: least_dealer DIR [--settle MS]\n");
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
