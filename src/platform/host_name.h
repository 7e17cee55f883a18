// The name of the machine the program runs on.
#pragma once

#include <string>

namespace platform {

// The machine's network name as the system gives it; "localhost" when it gives none.
std::string HostName();

}  // namespace platform
