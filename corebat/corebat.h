// corebat: writes the batch file that runs qhalf and qhull on one cell.
#pragma once

namespace core {

// The whole run, from the arguments to end_program; never returns.
[[noreturn]] void run_corebat();

}  // namespace core
