// A kavsim built without the web door's libraries: --web is refused.
#include "web_door.h"

namespace kavsim {

std::unique_ptr<kav::Door> NewWebDoor(size_t, size_t) {
  return nullptr;
}

}  // namespace kavsim
