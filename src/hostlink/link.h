// HostLink: what the host-link operations need to reach the host's files.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/console.h"
#include "platform/record_file.h"

namespace hostlink {

// The table's PlayerStatus, indexed by node 0 to 255 (entry 0 stays 0). The table senders read
// it to find the players.
using PlayerStatusArray = std::array<uint8_t, 256>;

struct HostLink {
  // The host's work directory; always ends in "/". Fixed at start-up.
  std::string work_path;
  // The module's node, 1 to 255. Fixed at log on.
  uint8_t own_node = 0;
  // File services with their retry and fatal rules.
  const platform::Files* files = nullptr;
  // Where console lines go.
  platform::Console* console = nullptr;

  std::string PathOf(const std::string& file_name) const { return work_path + file_name; }
};

}  // namespace hostlink
