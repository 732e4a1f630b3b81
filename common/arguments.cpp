/*
 * Finds the n-th word in one pass over the tail's pieces, counting a word at its first byte and
 * copying the bytes of word n alone; number 0 skips the pass and takes the platform's path.
 */
#include "common/arguments.h"

#include "common/platform.h"

namespace core {
namespace {

// Without the cast, bytes from 128 up would be negative where char is signed and would split
// words.
bool is_separator(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

LineText word_of(Span<const char* const> pieces, int n) {
  LineText word;
  if (n < 1) return word;
  int count = 0;
  bool in_word = false;
  // The blank that joins two pieces ends a word like any other separator.
  for (const char* piece : pieces) {
    in_word = false;
    for (const char* p = piece; *p != '\0'; ++p) {
      if (is_separator(*p)) {
        if (in_word && count == n) return word;
        in_word = false;
        continue;
      }
      if (!in_word) {
        in_word = true;
        ++count;
      }
      // At 255 one more byte would wrap the uint8_t length to 0.
      if (count == n && word.length < LineText::capacity) word.chars[word.length++] = *p;
    }
    if (in_word && count == n) return word;
  }
  return word;
}

LineText argument(int n) {
  if (n == 0) {
    LineText path;
    path.length = static_cast<uint8_t>(platform().program_path(path.chars, LineText::capacity));
    return path;
  }
  return word_of(platform().command_tail(), n);
}

}  // namespace core
