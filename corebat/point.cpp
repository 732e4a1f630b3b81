#include "corebat/point.h"

#include "corebat/number_check.h"

namespace core {

void cut_at_line_feed(LineText& line) { delete_chars(line, find_first("\n", line), 255); }

// Blanks would split qhalf's option, and "$" (which the number check takes
// for hexadecimal exponents) means something to sh.
bool is_list_of_numbers(Text line) {
  if (line.find_first_not_of("0123456789+-.Ee,") != Text::npos) return false;
  return all_coordinates(line, [](Text coordinate) { return number_check(coordinate) == 0; });
}

}  // namespace core
