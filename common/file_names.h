// The names the programs derive from their first argument: the stem, the
// batch file's name and the list file's name, and which stems may stand in
// a command line. One place for every naming rule.
#pragma once

#include "common/bounded_text.h"

namespace core {

// The stem of a name: four characters removed from its first "." (the "."
// may lie in a directory part); a name without "." is its own stem.
template <int N>
void make_stem(BoundedText<N>& name) {
  strip_extension(name);
}

// The stem with its eighth character removed, and "_.bat".
LineText batch_file_name(Text stem);

// The stem and ".ass".
LineText list_file_name(Text stem);

// A stem that means one plain word, the same one, under both cmd and sh.
bool is_plain_word(Text stem);

}  // namespace core
