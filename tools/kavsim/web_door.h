// kavsim serve's web door, where this kavsim was built with it (its libraries were there).
#pragma once

#include <cstddef>
#include <memory>

#include "door.h"

namespace kavsim {

// A new web connection's terminal (kav::WebTerminal), or nullptr in a kavsim built without the
// web door.
std::unique_ptr<kav::Door> NewWebDoor(size_t line_limit, size_t line_queue);

}  // namespace kavsim
