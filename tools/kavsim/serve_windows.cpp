// kavsim serve is built on POSIX systems only: on Windows it says so.
#include "kavsim.h"

namespace kavsim {

int RunServe(int, char**) {
  Complain(
      "kavsim serve: not available on Windows; run the server on Linux (or another POSIX "
      "system), and Windows users join it with a telnet client");
  return 2;
}

}  // namespace kavsim
