// The run's scope: how many cells of cells.txt, from its first line, the
// run has been asked for so far. A trial submits the first N; a later
// submission of more, or of all, widens it; it never narrows. The cells to
// run again (to-run) and progress's total are of the scope, so a trial's
// check and its mend stay within the trial. Kept in lists/scope, one
// number a line; a run directory without one has all of cells.txt in it.
//
// corerun scope [N]: prints the scope, after widening it to N when given.
#pragma once

#include <stdint.h>

#include "common/span.h"

namespace core {

// The scope of a run of `total` cells.
uint64_t read_scope(uint64_t total);

int run_scope(Span<const char* const> arguments);

}  // namespace core
