// The tools' texts as standard strings, for comparing and printing in tests.
#pragma once

#include <string>

#include "common/bounded_text.h"

namespace core {

inline std::string as_string(Text text) { return std::string(text.data(), text.size()); }

}  // namespace core
