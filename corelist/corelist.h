// corelist: appends one record line to a list file.
#pragma once

namespace core {

// The whole run, from the arguments to end_program; never returns.
[[noreturn]] void run_corelist();

}  // namespace core
