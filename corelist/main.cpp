/*
 * Passes main's arguments to start_program before the run, which never returns.
 */
#include "common/program.h"
#include "corelist/corelist.h"

int main(int argc, char** argv) {
  core::start_program(argc, argv);
  core::run_corelist();
}
