// The choice of the node that the dealer logs on as: forced on the command line, or searched
// for in the host's index files.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "lifecycle/exit_codes.h"
#include "platform/console.h"
#include "platform/lock_file.h"
#include "platform/record_file.h"

namespace lifecycle {

// A running dealer makes sure once a second that its node lock is in the file under
// kNodeLockFile's name (KeepNodeLock); a start that finds a ghost looks at it again after
// kGhostSecondLook, a little longer, so that a dealer taking its lock again is seen.
inline constexpr std::chrono::milliseconds kGhostSecondLook{1500};

// The node to log on as, 1 to 255, its lock then held in `locks`. REQUIRES: `locks` is the
// work path's kNodeLockFile and holds kChoosingLock, and keeps holding it until the node is
// claimed.
//
// A forced node (1 to 255) is taken even when the host has it in use: a user on it is named in a
// warning on `err`. Without one, the search takes the
// first node whose NODEIDX2.TCH byte is 1 and whose record is the dealer's but whose lock nobody
// holds (a dealer that ended without logging off: a ghost), else the first node from 1 on whose
// byte is 0 and whose lock nobody holds; the end of the file, or node 255 passed, without one
// prints the no-free-node lines (kExitNoNode). A ghost's node taken, forced or not,
// is said on `out`, and is taken only after a second look kGhostSecondLook later (on the files'
// clock, said on `out` first) still finds its lock free: a dealer that is taking its lock again
// is no ghost. A node whose lock another holds is never taken: forced, it is refused on
// `err` (kExitNoNode).
//
// Opening or closing NODEIDX2.TCH or NODEIDX.TCH is fatal; both are only read.
Step<uint8_t> ChooseNode(std::optional<uint8_t> forced, const std::string& work_path,
                         const platform::Files& files, platform::LockFile& locks,
                         platform::Console& out, platform::Console& err);

}  // namespace lifecycle
