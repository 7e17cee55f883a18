#include "web_door.h"

#include "web_terminal.h"

namespace kavsim {

std::unique_ptr<kav::Door> NewWebDoor(size_t line_limit, size_t line_queue) {
  return std::make_unique<kav::WebTerminal>(line_limit, line_queue);
}

}  // namespace kavsim
