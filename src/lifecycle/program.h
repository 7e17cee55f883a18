// The program from start to exit.
#pragma once

namespace lifecycle {

// Runs the dealer: start-up, log on, the console screen, the table, the main loop until ESC or a
// stop signal, log off. Returns the exit code (0 for every orderly end).
int RunProgram(int argc, char** argv);

}  // namespace lifecycle
