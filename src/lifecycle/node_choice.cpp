#include "lifecycle/node_choice.h"

#include <array>

#include "hostlink/records.h"
#include "hostlink/text.h"
#include "lifecycle/log_on.h"
#include "platform/terminal.h"

namespace lifecycle {
namespace {

// What the host's files say about a node.
struct NodeState {
  bool in_use = false;   // NODEIDX2.TCH byte 1
  bool dealers = false;  // its NODEIDX.TCH record holds the dealer's handle
  std::string user;      // the handle in its record
};

class HostIndex {
 public:
  HostIndex(const std::string& work_path, const platform::Files& files)
      : activity_(platform::RecordFile::Open(files, work_path + hostlink::kNodeActivityFile,
                                             hostlink::kFlagRecordSize)),
        index_(platform::RecordFile::Open(files, work_path + hostlink::kNodeIndexFile,
                                          hostlink::kNodeIndexRecordSize)) {}

  // The node's NODEIDX2.TCH byte; nullopt when the file ends before it.
  std::optional<uint8_t> ActivityByte(int node) {
    activity_.Seek(node);
    if (activity_.Eof()) return std::nullopt;
    std::array<uint8_t, 1> byte{};
    if (!activity_.Read(byte)) return std::nullopt;  // gone behind the end meanwhile
    return byte[0];
  }

  // The handle in the node's NODEIDX.TCH record; empty when the file ends before it.
  std::string Handle(int node) {
    index_.Seek(node);
    if (index_.Eof()) return {};
    hostlink::NodeIndexBytes bytes{};
    if (!index_.Read(bytes)) return {};
    return hostlink::ZeroTerminatedToText(hostlink::DecodeNodeIndex(bytes).handle).str();
  }

  NodeState State(int node) {
    NodeState state;
    state.in_use = ActivityByte(node) == 1;
    if (state.in_use) {
      state.user = Handle(node);
      state.dealers = state.user == kDealerHandle;
    }
    return state;
  }

  void Close() {
    activity_.Close();
    index_.Close();
  }

 private:
  platform::RecordFile activity_;
  platform::RecordFile index_;
};

void SayGhost(platform::Console& out, int node) {
  out.WriteLine("Node " + std::to_string(node) +
                " was left in use by a dealer that no longer runs; taking it back.");
}

// A dealer that runs takes its lock again within a second when its lock file was removed or
// replaced: a ghost is taken only when its lock is still free a little later.
void LookAgainLater(platform::Console& out, const platform::Files& files, int node) {
  out.WriteLine("Node " + std::to_string(node) +
                " is in use by a dealer whose lock nobody holds; looking again in a moment.");
  files.clock().Sleep(kGhostSecondLook);
}

void PrintNodeLocked(platform::Console& err, int node, const platform::LockFile& locks) {
  err.WriteLine("Error: Node " + std::to_string(node) + " is held by another VELDRA (its lock in " +
                locks.path() + ")!");
  err.WriteLine("Stop that dealer first, or give another node.");
}

// The search without a forced node: a ghost's node first, else the first free one; 0 when
// there is none. Nodes that another holds are passed by.
int SearchNode(HostIndex& host, platform::LockFile& locks) {
  int free_node = 0;
  for (int node = 1; node <= 255; ++node) {
    const std::optional<uint8_t> byte = host.ActivityByte(node);
    if (!byte) break;
    if (*byte != 0 && *byte != 1) continue;
    if (locks.HeldByOther(static_cast<uint32_t>(node))) continue;
    if (*byte == 1) {
      if (host.Handle(node) == kDealerHandle) return node;
    } else if (free_node == 0) {
      free_node = node;
    }
  }
  return free_node;
}

// A forced node, taken whatever the host says of it, unless another dealer holds its lock.
Step<int> ForcedNode(int node, const std::string& work_path, const platform::Files& files,
                     platform::LockFile& locks, platform::Console& out, platform::Console& err) {
  if (locks.HeldByOther(static_cast<uint32_t>(node))) {
    PrintNodeLocked(err, node, locks);
    return Ended{kExitNoNode};
  }
  HostIndex host(work_path, files);
  const NodeState state = host.State(node);
  host.Close();
  if (state.dealers) {
    LookAgainLater(out, files, node);
    if (locks.HeldByOther(static_cast<uint32_t>(node))) {
      PrintNodeLocked(err, node, locks);
      return Ended{kExitNoNode};
    }
    SayGhost(out, node);
  } else if (state.in_use) {
    // The name is anybody's: no byte of it may act on the operator's terminal.
    err.WriteLine("Warning: Node " + std::to_string(node) + " is in use by " +
                  platform::LineForPlainOutput(state.user, platform::PlainTextOfLocale()) +
                  "; VELDRA takes it all the same, and messages waiting there are lost.");
  }
  return node;
}

// The node that the search finds: a ghost's, else the first free one.
Step<int> FoundNode(const std::string& work_path, const platform::Files& files,
                    platform::LockFile& locks, platform::Console& out, platform::Console& err) {
  int node = 0;
  bool ghost = false;
  // A ghost is taken once it was found twice in a row, kGhostSecondLook apart; the bound only
  // keeps dealers that keep coming back from holding a start up for ever.
  for (int looked_at = 0, looks = 0;; ++looks) {
    HostIndex host(work_path, files);
    node = SearchNode(host, locks);
    ghost = node != 0 && host.State(node).dealers;
    host.Close();
    if (!ghost || node == looked_at || looks == 255) break;
    LookAgainLater(out, files, node);
    looked_at = node;
  }
  if (node == 0) {
    err.WriteLine("Error: No free node was found in the " + work_path +
                  hostlink::kNodeActivityFile + " file!");
    err.WriteLine("Free a node in KAV, or force one on the command line.");
    return Ended{kExitNoNode};
  }
  if (ghost) SayGhost(out, node);
  return node;
}

}  // namespace

Step<uint8_t> ChooseNode(std::optional<uint8_t> forced, const std::string& work_path,
                         const platform::Files& files, platform::LockFile& locks,
                         platform::Console& out, platform::Console& err) {
  const Step<int> node = forced ? ForcedNode(*forced, work_path, files, locks, out, err)
                                : FoundNode(work_path, files, locks, out, err);
  if (!node) return Ended{node.exit_code()};
  if (!locks.TryLock(static_cast<uint32_t>(*node))) {  // taken by someone who did not wait
    PrintNodeLocked(err, *node, locks);
    return Ended{kExitNoNode};
  }
  return static_cast<uint8_t>(*node);
}

}  // namespace lifecycle
