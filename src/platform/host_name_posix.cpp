/*
 * Wraps gethostname around a zeroed buffer whose last byte is withheld, so even a truncated name
 * ends in a null.
 */
#include <unistd.h>

#include <array>

#include "platform/host_name.h"

namespace platform {

std::string HostName() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return "localhost";
  return std::string(name.data());
}

}  // namespace platform
