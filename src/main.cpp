/*
 * Hands the command line to RunProgram and exits with its result.
 */
#include "lifecycle/program.h"

int main(int argc, char** argv) {
  return lifecycle::RunProgram(argc, argv);
}
