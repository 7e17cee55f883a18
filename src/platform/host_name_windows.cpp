/*
 * Reads the computer name as wide characters and converts it with Narrow.
 */
#include "platform/host_name.h"
#include "platform/windows_api.h"

namespace platform {

std::string HostName() {
  // MAX_COMPUTERNAME_LENGTH leaves out the terminating null, hence the extra element.
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &length) || length == 0) return "localhost";
  return Narrow(name);
}

}  // namespace platform
