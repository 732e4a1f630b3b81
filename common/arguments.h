// The words of the command tail.
//
// Words are split at every byte from 0 to 32; everything else, quotation
// marks included, belongs to a word. Nothing is unquoted or expanded.
#pragma once

#include "common/span.h"

#include "common/bounded_text.h"

namespace core {

// The n-th word of a tail made of `pieces` joined by one blank each; empty
// when there is none (also for n below 1). Words longer than 255 are cut.
LineText word_of(Span<const char* const> pieces, int n);

// The n-th word of this program's command tail; for n = 0 the program's path.
LineText argument(int n);

}  // namespace core
