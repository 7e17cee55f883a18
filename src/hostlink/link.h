// HostLink: what the host-link operations need to reach the host's files.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/record_file.h"

namespace hostlink {

// The players' status bytes, indexed by node 0 to 255 (entry 0 stays 0): 0 for a node not at the
// table. The table senders read it to find the players.
using PlayerStatusArray = std::array<uint8_t, 256>;

// How often a console line may speak of the same node's unusable files.
inline constexpr std::chrono::seconds kNodeNoticeInterval{60};

// Remembers when a console line last spoke of each node (0 to 255), so that a peer whose files
// are broken costs the log one line a minute, not one per message.
class NodeNotices {
 public:
  using Clock = std::chrono::steady_clock;
  // True, and remembered, when nothing was said of `node` within kNodeNoticeInterval before
  // `now`. Nodes outside 0 to 255 share the entry of node 0.
  bool Due(int node, Clock::time_point now);

 private:
  std::array<Clock::time_point, 256> last_{};
  std::array<bool, 256> said_{};
};

// Slots of the module's own flag file that are marked but had no whole record yet, when each
// was first seen so, and when a read of its record first showed it changing (kNoChangeSeen while
// none has; both on the files' steady clock): ReadPendingMessages leaves them marked and looks
// again in later passes. A fixed table, whatever the files' sizes. The caller keeps it from pass
// to pass.
struct WaitingSlots {
  static constexpr size_t kLimit = 16;
  static constexpr std::chrono::nanoseconds kNoChangeSeen = std::chrono::nanoseconds::max();
  std::array<int64_t, kLimit> slot{};
  std::array<std::chrono::nanoseconds, kLimit> since{};
  std::array<std::chrono::nanoseconds, kLimit> changed_by{};
  size_t count = 0;
};

// What the host-link operations need to reach the host's files: fixed for the run, never
// changed by them.
struct HostLink {
  // The host's work directory; always ends in "/". Fixed at start-up.
  std::string work_path;
  // The module's node, 1 to 255. Fixed at log on.
  uint8_t own_node = 0;
  // File services with their retry and fatal rules.
  const platform::Files* files = nullptr;
  // Where console lines go.
  platform::Console* console = nullptr;
  // The most one ReadPendingMessages waits in all for marked records that are not whole yet
  // (receivers.h); only tests and the fuzz target change it.
  std::chrono::milliseconds stall_budget{200};
  // How far apart two reads of a record must be to agree on it as whole: a host finishes writing
  // a record within this time after it begins (receivers.h). An operator's setting.
  std::chrono::milliseconds settle{20};
  // Which nodes console lines spoke of lately, kept by the caller for the run; none: every such
  // line is written.
  NodeNotices* notices = nullptr;

  std::string PathOf(const std::string& file_name) const { return work_path + file_name; }
  // Writes `line` to the console unless `notices` says that a line about `node` was written
  // within the last kNodeNoticeInterval.
  void NoticeAbout(int node, std::string_view line) const;
};

}  // namespace hostlink
