#include "host_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "host_system.h"

namespace kav {
namespace {

// Every host file is opened for one operation and closed when it goes.
using File = SystemFile;

// The whole file. A small one (all but a flooded message flag file) comes in one read, which
// tells its size too; only one that fills the first read is sized and read on.
// The result holds no more room than its bytes: a caller may keep it (a look at the slots).
std::vector<uint8_t> ReadAll(const File& file) {
  constexpr size_t kFirstRead = 4096;
  std::array<uint8_t, kFirstRead> first;  // only the bytes the read gave are looked at
  const size_t got = file.Read(0, first.data(), first.size());
  std::vector<uint8_t> bytes(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(got));
  if (got == kFirstRead) {
    bytes.resize(std::max(file.Size(), kFirstRead));
    bytes.resize(kFirstRead +
                 file.Read(kFirstRead, bytes.data() + kFirstRead, bytes.size() - kFirstRead));
  }
  return bytes;
}

void PutI16(std::vector<uint8_t>& b, size_t at, int v) {
  auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
  b[at] = static_cast<uint8_t>(u & 0xFF);
  b[at + 1] = static_cast<uint8_t>(u >> 8);
}

int GetI16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<int16_t>(static_cast<uint16_t>(b[at] | (b[at + 1] << 8)));
}

void PutText(std::vector<uint8_t>& b, size_t at, size_t field, const std::string& s) {
  size_t n = s.size() < field - 1 ? s.size() : field - 1;
  std::memcpy(b.data() + at, s.data(), n);
}

std::string GetText(const std::vector<uint8_t>& b, size_t at, size_t field) {
  std::string s;
  for (size_t i = 0; i < field && b[at + i] != 0; ++i) s.push_back(static_cast<char>(b[at + i]));
  return s;
}

std::string Padded(int node) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%05d", node);
  return digits;
}

}  // namespace

std::vector<uint8_t> Message::Encode() const {
  std::vector<uint8_t> b(kMessageBytes, 0);
  PutI16(b, 2, type);
  PutI16(b, 4, from_node);
  PutI16(b, 6, to_node);
  PutText(b, 10, 31, sender);
  PutText(b, 41, 256, text);
  return b;
}

Message Message::Decode(const std::vector<uint8_t>& bytes) {
  Message m;
  m.raw = bytes;
  m.raw.resize(kMessageBytes, 0);
  m.type = GetI16(m.raw, 2);
  m.from_node = GetI16(m.raw, 4);
  m.to_node = GetI16(m.raw, 6);
  m.sender = GetText(m.raw, 10, 31);
  m.text = GetText(m.raw, 41, 256);
  return m;
}

std::string FlagFile(int node) {
  return "MIX" + Padded(node) + ".TCH";
}
std::string MessageFile(int node) {
  return "MSG" + Padded(node) + ".TCH";
}

HostDir::HostDir(std::string path) : path_(std::move(path)) {
  if (path_.empty() || path_.back() != '/') path_ += '/';
}

void HostDir::Init(int nodes) {
  std::vector<uint8_t> records(static_cast<size_t>(nodes + 1) * kNodeRecordBytes, 0);
  std::vector<uint8_t> bytes(static_cast<size_t>(nodes + 1), 0);
  WriteFile("NODEIDX.TCH", records);
  WriteFile("NODEIDX2.TCH", bytes);
  WriteFile("CHGIDX.TCH", bytes);
  for (int node = 1; node <= nodes; ++node) {
    WriteFile(FlagFile(node), {});
    WriteFile(MessageFile(node), {});
  }
}

void HostDir::LogOnUser(int node, const std::string& name, bool female) {
  std::vector<uint8_t> record(kNodeRecordBytes, 0);
  PutText(record, 2, 31, name);
  PutI16(record, 107, female ? 1 : 0);
  File index(PathOf("NODEIDX.TCH"), false);
  index.Write(static_cast<size_t>(node) * kNodeRecordBytes, record.data(), record.size());
  WriteFile(FlagFile(node), {});
  WriteFile(MessageFile(node), {});
  SetInUse(node, 1);
}

void HostDir::LogOffUser(int node) {
  SetInUse(node, 0);
}

void HostDir::SetInUse(int node, uint8_t byte) {
  File activity(PathOf("NODEIDX2.TCH"), false);
  activity.Write(static_cast<size_t>(node), &byte, 1);
}

uint8_t HostDir::InUse(int node) const {
  File activity(PathOf("NODEIDX2.TCH"), false);
  uint8_t byte = 0;
  activity.Read(static_cast<size_t>(node), &byte, 1);
  return byte;
}

namespace {

constexpr size_t kChunk = 4096;
// How many changing reads of a record in a row a drain makes at once before it pauses.
constexpr int kQuickRereads = 3;
// A drain looks at no more slots than this, whatever a file's size.
constexpr size_t kMostSlotsLookedAt = size_t{1} << 20;

// The slot for a new message that keeps the order for a reader going through the slots in turn:
// the first free slot behind the last one marked 1, else a new slot at the end. Reads the slot
// bytes backwards in chunks, so a huge file costs only as far as its last mark.
size_t OrderKeepingSlot(const File& flags) {
  std::array<uint8_t, kChunk> chunk;  // only the bytes a read gave are looked at
  const size_t first = flags.Read(0, chunk.data(), kChunk);
  if (first < kChunk) {  // the whole file, in the one read that also tells its size
    size_t slot = first;
    while (slot > 0 && chunk[slot - 1] != 1) --slot;  // behind the last mark
    while (slot < first && chunk[slot] != 0) ++slot;  // the first free slot from there
    return slot;
  }
  const size_t size = flags.Size();
  size_t behind_last_mark = 0;
  for (size_t end = size; end > 0 && behind_last_mark == 0;) {
    const size_t start = end > kChunk ? end - kChunk : 0;
    const size_t n = flags.Read(start, chunk.data(), end - start);
    for (size_t i = n; i-- > 0;) {
      if (chunk[i] == 1) {
        behind_last_mark = start + i + 1;
        break;
      }
    }
    end = start;
  }
  for (size_t slot = behind_last_mark; slot < size;) {
    const size_t got = flags.Read(slot, chunk.data(), std::min(kChunk, size - slot));
    if (got == 0) break;
    for (size_t j = 0; j < got; ++j) {
      if (chunk[j] == 0) return slot + j;
    }
    slot += got;
  }
  return size;
}

}  // namespace

int HostDir::Deliver(int node, const Message& message) {
  const File changes(PathOf("CHGIDX.TCH"), false);
  return DeliverRecord(node, message.Encode(), &changes);
}

int HostDir::DeliverToEach(const std::vector<int>& nodes, const Message& message) {
  const std::vector<uint8_t> record = message.Encode();
  const File changes(PathOf("CHGIDX.TCH"), false);
  int reached = 0;
  // The change flags of a run of nodes next to each other go up in one write, after the run's
  // records: each flag still follows its node's record, and no other node's byte is written.
  std::vector<uint8_t> run;  // ones, for the nodes from run_start on
  int run_start = 0;
  const auto raise = [&] {
    if (!run.empty()) changes.Write(static_cast<size_t>(run_start), run.data(), run.size());
    run.clear();
  };
  for (int node : nodes) {
    if (run.empty() || node != run_start + static_cast<int>(run.size())) {
      raise();
      run_start = node;
    }
    try {
      DeliverRecord(node, record, nullptr);
    } catch (const std::runtime_error&) {
      // Both files are opened before anything is written: a node whose files are not there has
      // nothing of this message, and is passed over; any other failure is the caller's.
      if (Exists(FlagFile(node)) && Exists(MessageFile(node))) throw;
      raise();
      continue;
    }
    run.push_back(1);
    ++reached;
  }
  raise();
  return reached;
}

void HostDir::DeliverAll(const std::vector<std::pair<int, Message>>& messages) {
  if (messages.empty()) return;
  const File changes(PathOf("CHGIDX.TCH"), false);
  std::vector<int> nodes;
  const uint8_t taken = 1;
  for (size_t i = 0; i < messages.size();) {
    const int node = messages[i].first;
    size_t end = i + 1;
    while (end < messages.size() && messages[end].first == node) ++end;
    if (split_pause_ == std::chrono::microseconds::zero()) {
      // A run of messages to one node with its files opened once, as long as its slots stay
      // below kHoldBackSlot; Deliver's own steps (which wait there) take the rest.
      const File flags(PathOf(FlagFile(node)), false);
      const File box(PathOf(MessageFile(node)), false);
      for (; i < end; ++i) {
        const size_t slot = OrderKeepingSlot(flags);
        if (slot >= kHoldBackSlot) break;
        const std::vector<uint8_t> record = messages[i].second.Encode();
        box.Write(slot * kMessageBytes, record.data(), record.size());
        flags.Write(slot, &taken, 1);
      }
    }
    for (; i < end; ++i) DeliverRecord(node, messages[i].second.Encode(), nullptr);
    if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
  }
  for (int node : nodes) changes.Write(static_cast<size_t>(node), &taken, 1);
}

int HostDir::DeliverRecord(int node, const std::vector<uint8_t>& record, const File* changes) {
  // Keeping the order means writing behind the last marked slot, so a stream that never lets the
  // reader's file drain would climb toward the slots a reader never looks at. From kHoldBackSlot
  // on, the host holds the message back until the reader has freed the slots (the next one is
  // low again), for at most kHoldBackWait, as a host waits for a slow line. The flag file is
  // open only for each look, so that the reader can open it meanwhile on every system.
  const auto hold_until = std::chrono::steady_clock::now() + kHoldBackWait;
  std::optional<File> open_flags;
  size_t slot = 0;
  for (;;) {
    open_flags.emplace(PathOf(FlagFile(node)), false);
    slot = OrderKeepingSlot(*open_flags);
    if (slot < kHoldBackSlot || std::chrono::steady_clock::now() >= hold_until) break;
    open_flags.reset();  // closed while the host waits
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const File& flags = *open_flags;
  const File messages(PathOf(MessageFile(node)), false);  // before anything is written
  const uint8_t taken = 1;
  // A slow host marks the slot first and writes the record in two parts; a careful one publishes
  // the record in one write and marks the slot after it.
  if (split_pause_ > std::chrono::microseconds::zero()) flags.Write(slot, &taken, 1);
  {
    const size_t at = slot * kMessageBytes;
    if (split_pause_ > std::chrono::microseconds::zero()) {
      const size_t half = record.size() / 2;
      messages.Write(at, record.data(), half);
      const auto first_part = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(split_pause_);
      longest_split_ =
          std::max(longest_split_, std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - first_part));
      messages.Write(at + half, record.data() + half, record.size() - half);
    } else {
      messages.Write(at, record.data(), record.size());
    }
  }
  if (split_pause_ == std::chrono::microseconds::zero()) flags.Write(slot, &taken, 1);
  if (changes != nullptr) changes->Write(static_cast<size_t>(node), &taken, 1);
  return static_cast<int>(slot);
}

namespace {

// How many slots one pair of reads of a drain covers at most (about 40 KB of records).
constexpr size_t kDrainWindow = 128;

// Reads the record of `slot` until two reads in a row agree and it is not blank: a sender may mark
// the slot before it writes the record, and a read can meet a write under way. A read that
// differs from the one before is made again at once, but only a few times in a row; one that
// keeps changing waits like one not yet written, until `wait_until`. True when it is whole.
bool ReadWhole(const File& messages, size_t slot, std::chrono::steady_clock::time_point wait_until,
               std::vector<uint8_t>& record) {
  const std::vector<uint8_t> blank(kMessageBytes, 0);
  std::vector<uint8_t> previous(kMessageBytes, 0);
  record.assign(kMessageBytes, 0);
  size_t previous_n = messages.Read(slot * kMessageBytes, previous.data(), previous.size());
  int changes_in_a_row = 0;
  for (;;) {
    const size_t got = messages.Read(slot * kMessageBytes, record.data(), record.size());
    if (got == record.size() && previous_n == got && record == previous && record != blank) {
      return true;
    }
    const bool changing = got == record.size() && previous_n == got && record != previous;
    changes_in_a_row = changing ? changes_in_a_row + 1 : 0;
    if (!changing || changes_in_a_row > kQuickRereads) {
      if (std::chrono::steady_clock::now() >= wait_until) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    previous.swap(record);
    previous_n = got;
  }
}

// Zeroes the records (`size` bytes each) of `slots` (ascending), one write for each run of slots
// next to one another.
void ZeroRuns(const File& file, const std::vector<size_t>& slots, size_t size) {
  const std::vector<uint8_t> zeros(kDrainWindow * size, 0);
  for (size_t i = 0; i < slots.size();) {
    size_t j = i + 1;
    while (j < slots.size() && slots[j] == slots[j - 1] + 1 && j - i < kDrainWindow) ++j;
    file.Write(slots[i] * size, zeros.data(), (j - i) * size);
    i = j;
  }
}

}  // namespace

std::vector<Message> HostDir::Drain(int node) {
  std::vector<Message> out;
  {
    File changes(PathOf("CHGIDX.TCH"), false);
    const uint8_t clear = 0;
    changes.Write(static_cast<size_t>(node), &clear, 1);
  }
  File flags(PathOf(FlagFile(node)), false);
  File messages(PathOf(MessageFile(node)), false);
  const std::vector<uint8_t> blank(kMessageBytes, 0);
  // Until when this drain may wait in all for marked records that are not whole yet (a deadline,
  // not a sum of sleeps: a coarse clock would count many short sleeps as none).
  const auto wait_until = std::chrono::steady_clock::now() + kUnwrittenRecordWait;
  // One look at the slots, and only the slots marked then: a sender that keeps order puts each
  // new message behind every marked slot, so one look is in the order sent, while a drain that
  // looked again as it went could meet a new message before an older one it had passed as free.
  std::vector<uint8_t> look(std::min(flags.Size(), kMostSlotsLookedAt));
  look.resize(flags.Read(0, look.data(), look.size()));
  std::vector<size_t> marked;
  for (size_t slot = 0; slot < look.size(); ++slot) {
    if (look[slot] == 1) marked.push_back(slot);
  }
  // The records of up to kDrainWindow slots come in two reads, and one whose two reads agree and
  // is not blank is whole; any other is read again on its own (ReadWhole). Then the whole
  // records are blanked (309 zero bytes), and after them every marked slot is freed, each run of
  // neighbours in one write.
  std::vector<uint8_t> first, second, record;
  for (size_t i = 0; i < marked.size();) {
    size_t j = i;
    while (j < marked.size() && marked[j] - marked[i] < kDrainWindow) ++j;
    const size_t from = marked[i];
    const size_t bytes = (marked[j - 1] - from + 1) * kMessageBytes;
    first.resize(bytes);
    second.resize(bytes);
    first.resize(messages.Read(from * kMessageBytes, first.data(), bytes));
    second.resize(messages.Read(from * kMessageBytes, second.data(), bytes));
    std::vector<size_t> whole_slots, window(marked.begin() + static_cast<std::ptrdiff_t>(i),
                                            marked.begin() + static_cast<std::ptrdiff_t>(j));
    for (size_t slot : window) {
      const size_t at = (slot - from) * kMessageBytes;
      const auto begin = [at](const std::vector<uint8_t>& read) {
        return read.begin() + static_cast<std::ptrdiff_t>(at);
      };
      const bool both = first.size() >= at + kMessageBytes && second.size() >= at + kMessageBytes;
      bool whole = both && std::equal(begin(first), begin(first) + kMessageBytes, begin(second)) &&
                   !std::equal(blank.begin(), blank.end(), begin(second));
      if (whole) {
        record.assign(begin(second), begin(second) + kMessageBytes);
      } else {
        whole = ReadWhole(messages, slot, wait_until, record);
      }
      if (!whole) continue;
      whole_slots.push_back(slot);
      out.push_back(Message::Decode(record));
    }
    ZeroRuns(messages, whole_slots, kMessageBytes);
    ZeroRuns(flags, window, 1);
    i = j;
  }
  return out;
}

std::vector<Message> HostDir::Pending(int node) const {
  std::vector<Message> out;
  std::vector<uint8_t> slots = ReadFile(FlagFile(node));
  std::vector<uint8_t> records = ReadFile(MessageFile(node));
  for (size_t slot = 0; slot < slots.size(); ++slot) {
    if (slots[slot] != 1) continue;
    size_t at = slot * kMessageBytes;
    if (at + kMessageBytes > records.size()) continue;
    out.push_back(Message::Decode(
        std::vector<uint8_t>(records.begin() + static_cast<std::ptrdiff_t>(at),
                             records.begin() + static_cast<std::ptrdiff_t>(at + kMessageBytes))));
  }
  return out;
}

uint8_t HostDir::ChangeFlag(int node) const {
  File changes(PathOf("CHGIDX.TCH"), false);
  uint8_t byte = 0;
  changes.Read(static_cast<size_t>(node), &byte, 1);
  return byte;
}

std::optional<int> HostDir::FindDealer() const {
  const std::vector<int> in_use = NodesInUse();
  if (in_use.empty()) return std::nullopt;
  // One open for all the records looked at, which are read one by one up to the dealer's.
  const File index(PathOf("NODEIDX.TCH"), false);
  std::vector<uint8_t> record(kNodeRecordBytes);
  for (int node : in_use) {
    std::fill(record.begin(), record.end(), uint8_t{0});
    index.Read(static_cast<size_t>(node) * kNodeRecordBytes, record.data(), record.size());
    if (GetText(record, 2, 31).starts_with("BJ")) return node;
  }
  return std::nullopt;
}

std::string HostDir::Handle(int node) const {
  return GetText(NodeRecord(node), 2, 31);
}

std::vector<std::string> HostDir::Handles() const {
  const std::vector<uint8_t> index = ReadFile("NODEIDX.TCH");
  std::vector<std::string> handles;
  std::vector<uint8_t> record(kNodeRecordBytes);
  for (size_t at = 0; at < index.size(); at += kNodeRecordBytes) {
    // A record cut short by the file's end reads as zeros behind it, as NodeRecord gives it.
    std::fill(record.begin(), record.end(), uint8_t{0});
    std::copy(
        index.begin() + static_cast<std::ptrdiff_t>(at),
        index.begin() + static_cast<std::ptrdiff_t>(std::min(at + kNodeRecordBytes, index.size())),
        record.begin());
    handles.push_back(GetText(record, 2, 31));
  }
  return handles;
}

bool HostDir::IsFemale(int node) const {
  return GetI16(NodeRecord(node), 107) == 1;
}

int HostDir::NodeCount() const {
  return static_cast<int>(ReadFile("NODEIDX2.TCH").size());
}

std::vector<int> HostDir::NodesInUse() const {
  std::vector<uint8_t> activity = ReadFile("NODEIDX2.TCH");
  std::vector<int> nodes;
  for (size_t node = 1; node < activity.size() && node <= 255; ++node) {
    if (activity[node] == 1) nodes.push_back(static_cast<int>(node));
  }
  return nodes;
}

std::vector<uint8_t> HostDir::NodeRecord(int node) const {
  File index(PathOf("NODEIDX.TCH"), false);
  std::vector<uint8_t> record(kNodeRecordBytes, 0);
  index.Read(static_cast<size_t>(node) * kNodeRecordBytes, record.data(), record.size());
  return record;
}

std::vector<uint8_t> HostDir::ReadFile(const std::string& name) const {
  const File file(PathOf(name), false);
  return ReadAll(file);
}

void HostDir::WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
  File file(PathOf(name), true);
  file.Truncate();
  if (!bytes.empty()) file.Write(0, bytes.data(), bytes.size());
}

void HostDir::WriteAt(const std::string& name, size_t offset,
                      const std::vector<uint8_t>& bytes) const {
  File file(PathOf(name), false);
  if (!bytes.empty()) file.Write(offset, bytes.data(), bytes.size());
}

bool HostDir::Exists(const std::string& name) const {
  return PathExists(PathOf(name));
}

TempDir::TempDir() {
  path_ = MakeTempDirectory();
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kav
