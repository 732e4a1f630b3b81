/*
 * Hands over the arguments first, then runs corebat, which never returns.
 */
#include "common/program.h"
#include "corebat/corebat.h"

int main(int argc, char** argv) {
  core::start_program(argc, argv);
  core::run_corebat();
}
