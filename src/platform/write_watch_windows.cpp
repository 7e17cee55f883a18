// The write watch on Windows: none. The system's change notifications tell that a file was
// written, but not who has it open, so a reader there waits to see whether a record changes.
#include "platform/write_watch.h"

namespace platform {

std::unique_ptr<WriteWatch> MakeWriteWatch(const std::string& path, Clock& clock) {
  (void)path;
  (void)clock;
  return nullptr;
}

}  // namespace platform
