#include "lifecycle/program.h"

namespace lifecycle {

int RunProgram(int, char**) { return 0; }

}  // namespace lifecycle
