// Hands the host link a work directory whose files have shapes and sizes out of the input: index
// files cut short anywhere, peers' flag files from missing or empty to sparse gigabytes, links,
// FIFOs and directories in place of files, the dealer's own files with any marks and records.
// Then it sends to everyone and to single nodes, reads the dealer's messages and looks up names.
//
// What must hold, whatever the input: no fatal error (no file the dealer needs goes missing), no
// file behind a link is ever changed, memory stays far below any file's size (libFuzzer's RSS
// limit), every slot of the dealer's own that it read is free afterwards, and each delivery to a
// usable receiver leaves its record in the slot it marked, behind every slot still marked before.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "hostlink/link.h"
#include "hostlink/receivers.h"
#include "hostlink/records.h"
#include "hostlink/senders.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/record_file.h"

namespace {

namespace fs = std::filesystem;

// A clock whose time moves only when it is slept on or advanced: the passes' waits cost nothing.
class StillClock final : public platform::Clock {
 public:
  int Seconds() override { return static_cast<int>((now_.count() / 1000000000) % 60); }
  std::chrono::nanoseconds UntilNextSecond() override {
    return std::chrono::seconds(1) - now_ % std::chrono::seconds(1);
  }
  void Sleep(std::chrono::nanoseconds duration) override { Advance(duration); }
  std::chrono::nanoseconds Steady() override { return now_; }
  void Advance(std::chrono::nanoseconds by) { now_ += by; }

 private:
  std::chrono::nanoseconds now_{0};
};

constexpr uint8_t kDealer = 7;
constexpr int kPeers = 10;  // nodes 0 to 9 get files out of the input
const std::string kVictimText = "a file elsewhere that nothing may change";

class CountingConsole final : public platform::Console {
 public:
  void WriteLine(std::string_view) override { ++lines; }
  int lines = 0;
};

[[noreturn]] void FailOnFatal(const platform::FatalError& error) {
  std::fprintf(stderr, "%s\n", platform::FatalReport(error).c_str());
  std::abort();
}

void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

// Takes bytes from the front of the input; 0 once it is used up.
class Input {
 public:
  explicit Input(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint8_t Byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  std::vector<uint8_t> Bytes(size_t count) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count && at_ < bytes_.size(); ++i) out.push_back(bytes_[at_++]);
    return out;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Read(const std::string& path, size_t most) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(most);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(most));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// One file of the work directory, in a shape the input picks.
void MakeFile(Input& input, const std::string& path, const std::string& victim, bool may_be_odd) {
  const uint8_t shape = input.Byte();
  switch (may_be_odd ? shape % 8 : shape % 4) {
    case 0:  // a few bytes from the input
      Write(path, input.Bytes(input.Byte() % 64));
      break;
    case 1:  // empty
      Write(path, {});
      break;
    case 2:  // bytes from the input, then a sparse tail up to 1 MB .. 8 GB
      Write(path, input.Bytes(input.Byte() % 16));
      if (::truncate(path.c_str(), int64_t{1} << (20 + input.Byte() % 14)) != 0) std::abort();
      break;
    case 3:  // many slots: 1 KB .. 128 KB of one byte value
      Write(path, std::vector<uint8_t>(size_t{1024} << (input.Byte() % 8), input.Byte() % 3));
      break;
    case 4:  // missing
      break;
    case 5:
      fs::create_symlink(victim, path);
      break;
    case 6:
      ::mkfifo(path.c_str(), 0600);
      break;
    default:
      fs::create_directory(path);
      break;
  }
}

std::string MakeWorld() {
  std::string pattern = "/dev/shm/veldra-fuzz-files-XXXXXX";
  if (!fs::exists("/dev/shm")) pattern = "/tmp/veldra-fuzz-files-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern + "/";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = MakeWorld();
  static const std::string work = dir + "work/";
  static const std::string victim = dir + "victim";
  fs::remove_all(work);
  fs::create_directory(work);
  Write(victim, std::vector<uint8_t>(kVictimText.begin(), kVictimText.end()));
  Input input({data, size});

  // Index files: NODEIDX2.TCH of any length with any bytes (mostly 1), NODEIDX.TCH cut anywhere.
  std::vector<uint8_t> in_use(input.Byte(), 1);
  for (uint8_t& byte : in_use) byte = input.Byte() % 5 == 4 ? 0 : 1;
  if (in_use.size() > kDealer) in_use[kDealer] = 1;
  Write(work + hostlink::kNodeActivityFile, in_use);
  const size_t index_length = input.Byte() * size_t{31} + input.Byte();
  Write(work + hostlink::kNodeIndexFile, input.Bytes(index_length));
  Write(work + hostlink::kChangeIndexFile, input.Bytes(input.Byte() % 16));

  for (int node = 0; node < kPeers; ++node) {
    if (node == kDealer) continue;
    MakeFile(input, work + hostlink::FlagFileName(node), victim, true);
    MakeFile(input, work + hostlink::MessageFileName(node), victim, true);
  }
  // The dealer's own files: regular, with any marks and any records.
  const std::string own_flags = work + hostlink::FlagFileName(kDealer);
  MakeFile(input, own_flags, victim, false);
  MakeFile(input, work + hostlink::MessageFileName(kDealer), victim, false);
  const auto own_size = static_cast<int64_t>(fs::file_size(own_flags));

  StillClock clock;
  const platform::Files files(platform::RealDisk(), platform::RetryPolicy{1, {}, {}, {}},
                              FailOnFatal, {}, clock);
  CountingConsole console;
  hostlink::HostLink link;
  link.work_path = work;
  link.own_node = kDealer;
  link.files = &files;
  link.console = &console;
  link.stall_budget = std::chrono::milliseconds(1);

  const int64_t read_up_to = own_size < hostlink::kSlotLimit ? own_size : hostlink::kSlotLimit;
  const auto own_slots = static_cast<size_t>(read_up_to < 65536 ? read_up_to : 65536);
  // A pass leaves marked only the few slots that wait for their records; a pass after the
  // retry bound frees them too.
  hostlink::WaitingSlots memory;
  const bool waiting =
      hostlink::ReadPendingMessages(link, memory, [](const hostlink::MessageRecord&) {});
  size_t left_marked = 0;
  for (uint8_t byte : Read(own_flags, own_slots)) {
    Check(byte == 0 || byte == 1, "a slot of the dealer's own left marked other than 1");
    if (byte != 0) ++left_marked;
  }
  Check(left_marked <= hostlink::WaitingSlots::kLimit, "more slots left waiting than remembered");
  Check(waiting == (left_marked > 0), "slots wait, but the pass does not say so");
  clock.Advance(platform::kRecordRetryBound);
  Check(!hostlink::ReadPendingMessages(link, memory, [](const hostlink::MessageRecord&) {}),
        "slots still wait after the retry bound");
  for (uint8_t byte : Read(own_flags, own_slots)) {
    Check(byte == 0, "a slot of the dealer's own left marked");
  }

  hostlink::SendToAll(link, hostlink::MsgSystemText, "", "to everyone");
  for (int i = 0; i < 3; ++i) {
    const int node = input.Byte() % (kPeers + 2);  // 10 and 11 have no files at all
    if (node == kDealer) continue;
    const std::string flags_path = work + hostlink::FlagFileName(node);
    const std::string text = "to node " + std::to_string(node) + " #" + std::to_string(i);
    hostlink::SendToNode(link, hostlink::MsgSystemText, "", text, node);
    // A usable small receiver: the last marked slot holds what was just sent.
    std::error_code error;
    if (fs::is_symlink(flags_path) || !fs::is_regular_file(flags_path, error)) continue;
    const std::string messages_path = work + hostlink::MessageFileName(node);
    if (fs::is_symlink(messages_path) || !fs::is_regular_file(messages_path, error)) continue;
    if (fs::file_size(flags_path) > 200000) continue;
    const std::vector<uint8_t> slots = Read(flags_path, 200000);
    size_t last = slots.size();
    for (size_t slot = slots.size(); slot-- > 0;) {
      if (slots[slot] == 1) {
        last = slot;
        break;
      }
    }
    if (last == slots.size() || last >= static_cast<size_t>(hostlink::kSlotLimit)) continue;
    std::ifstream in(messages_path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(last * hostlink::kMessageRecordSize + 41));
    std::string got(text.size(), '\0');
    in.read(got.data(), static_cast<std::streamsize>(got.size()));
    // The slot limit can leave no room: then nothing was sent, and the last mark is older.
    if (slots.size() < static_cast<size_t>(hostlink::kSlotLimit)) {
      Check(got == text, "the last marked slot does not hold the last message");
    }
  }
  for (int node : {-1, 0, 1, 3, 9, 200, 255}) {
    (void)hostlink::UserName(link, node);
    (void)hostlink::NodeIsFemale(link, node);
  }
  (void)hostlink::TakeChangeFlag(link);

  const std::vector<uint8_t> victim_after = Read(victim, 4096);
  Check(std::string(victim_after.begin(), victim_after.end()) == kVictimText,
        "a file behind a link was changed");
  return 0;
}
