// Is a text a number that the geometry programs accept as a coordinate?
#pragma once

#include "common/bounded_text.h"

namespace core {

// 0 when `text` (at most 255 characters) is a number in the accepted form
// and range; otherwise one more than the number of characters the scan used
// before it stopped.
//
// Form: blanks, an optional sign, digits with an optional point (at least a
// digit or the point), then optionally E or e, an optional sign and decimal
// digits or "$" and hexadecimal digits. Range: exponent -63..63, all digits
// read as one whole number below 2^127, exponent less fraction digits
// -74..38, and the value below 2^127 (values too small to hold are zero).
int number_check(Text text);

}  // namespace core
