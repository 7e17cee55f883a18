// kavsim drop: what a host does when the program on a node has gone without logging off (a
// fault, a kill): every other node in use hears that the node lost its line (MsgDropped), and the
// node is freed, so that nobody waits for it. A node that is already free is left as it is.
#include <string>

#include "host_files.h"
#include "host_user.h"
#include "kavsim.h"

namespace kavsim {

int RunDrop(int argc, char** argv) {
  Args args;
  std::string error;
  int64_t node = 0;
  if (!ParseArgs(argc, argv, {"--node"}, {}, args, error) || args.values.count("--node") == 0) {
    Complain("kavsim drop: " + (error.empty() ? "--node is missing" : error));
    return 2;
  }
  kav::HostDir dir(args.dir);
  if (!ParseInt(args.values["--node"], 1, dir.NodeCount() - 1, node)) {
    Complain("kavsim drop: --node must be from 1 to " + std::to_string(dir.NodeCount() - 1));
    return 2;
  }
  const int n = static_cast<int>(node);
  if (dir.InUse(n) == 0) return 0;
  kav::HostUser gone(dir, n, dir.Handle(n));
  gone.LogOff(kav::kDropped);
  return 0;
}

}  // namespace kavsim
