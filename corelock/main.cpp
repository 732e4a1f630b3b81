/*
 * Hands the command line to start_program first, because run_corelock takes no arguments itself.
 */
#include "common/program.h"
#include "corelock/corelock.h"

int main(int argc, char** argv) {
  core::start_program(argc, argv);
  core::run_corelock();
}
