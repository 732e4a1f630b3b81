// The texts a worker of the chunk runner builds in place, with no heap:
// paths, and lines of the cell log and of its messages; and the whole
// writes by which every byte it writes is checked.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common/bounded_text.h"
#include "common/error_numbers.h"
#include "common/platform.h"

namespace core {

// A path: long enough for any run directory; one too long for it is
// empty, so that nothing is opened under a name cut short.
struct Path {
  static constexpr size_t capacity = 1024;
  char chars[capacity] = {};
  size_t length = 0;

  const char* c_str() const { return chars; }
  Text view() const { return Text(chars, length); }
};

template <typename... Pieces>
void set_path(Path& path, const Pieces&... pieces) {
  path.length = 0;
  bool fits = true;
  const auto add = [&](Text piece) {
    if (path.length + piece.size() >= Path::capacity) fits = false;
    for (size_t i = 0; fits && i < piece.size(); ++i) path.chars[path.length++] = piece[i];
  };
  (add(Text(pieces)), ...);
  if (!fits) path.length = 0;
  path.chars[path.length] = '\0';
}

// A line of the cell log or of a message; what does not fit is left off.
// Its bytes are left as they are until put: a line costs no clearing.
struct MessageLine {
  char chars[8192];
  size_t length = 0;

  void put(Text text);
  // A field of the cell log: its first line, a TAB in it as a blank.
  void put_field(Text text);
  void put_number(int64_t number);
  // Hundredths of a second as seconds with two decimals.
  void put_centi(int64_t centi);
  Text view() const { return Text(chars, length); }
};

// `text` and a NUL into `out`, which holds one more byte than it can.
template <size_t N>
void put_c_string(Text text, char (&out)[N]) {
  size_t length = 0;
  for (; length < text.size() && length + 1 < N; ++length) out[length] = text[length];
  out[length] = '\0';
}

// Writes all of `bytes`: the first failure, or 0; a write that takes
// nothing is a full medium.
ErrorNumber write_whole(Handle handle, Text bytes);

// A failure as the messages name it ("no space left").
Text failure_words(ErrorNumber error);

}  // namespace core
