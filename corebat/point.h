// The interior point: the first line of a core file, which goes whole into
// command lines that cmd and sh both run.
#pragma once

#include "common/bounded_text.h"

namespace core {

// A core file with LF line ends holds its whole text in one "line"; only
// what stands before the first LF is the interior point.
void cut_at_line_feed(LineText& line);

// Gives each comma-separated coordinate of `line` to `accept`, empty ones
// included, while it accepts them; true when it accepted all.
template <typename Accept>
bool all_coordinates(Text line, Accept&& accept) {
  for (;;) {
    const size_t comma = line.find(',');
    if (!accept(line.substr(0, comma))) return false;
    if (comma == Text::npos) return true;
    line.remove_prefix(comma + 1);
  }
}

// Only number characters and commas, and every coordinate a number.
bool is_list_of_numbers(Text line);

}  // namespace core
