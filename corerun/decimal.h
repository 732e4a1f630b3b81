// Numbers as the run directory's text files write them: decimal figures in
// records and qhull's summaries, read the way awk reads a field, and the
// check's figures written the way C's printf writes them, digit for digit.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common/bounded_text.h"

namespace core {

// A count: `text` of 1 to 15 digits and nothing else, into `*value`.
bool read_count(Text text, uint64_t* value);

// The value of the longest decimal number at the start of `text` (after
// blanks): [+-]digits[.digits][e[+-]digits]; 0 when none starts there.
double leading_number(Text text);

// Is the whole of `text` one decimal number, blanks around it allowed? Two
// such texts compare as numbers, any other pair as bytes ("8" and "8.0"
// agree; "8" and "8x" do not).
bool is_number(Text text);
bool same_figure(Text a, Text b);

// printf's "%.Nf" of `value` (finite) into `out`, which holds at least 400
// + N bytes; gives the length.
int format_fixed(double value, int digits, char* out);

// printf's "%.2g" of `value` (finite) into `out` of at least 32 bytes;
// gives the length.
int format_two_figures(double value, char* out);

}  // namespace core
