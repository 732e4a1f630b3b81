#include "common/program.h"
#include "corerun/corerun.h"

int main(int argc, char** argv) {
  core::start_program(argc, argv);
  core::run_corerun();
}
