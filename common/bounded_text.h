// Texts of fixed capacity and the operations on them.
//
// A BoundedText<N> holds 0 to N bytes and never more: putting a longer value
// into it keeps the first N bytes, silently. Every byte value is an ordinary
// character. Positions count from 1; 0 means "none". No operation here fails.
#pragma once

#include <cstdint>
#include <string_view>

namespace core {

using Text = std::string_view;

template <int N>
struct BoundedText {
  static_assert(N >= 1 && N <= 255, "capacity is 1 to 255");
  static constexpr int capacity = N;

  std::uint8_t length = 0;
  char chars[N] = {};

  Text view() const { return Text(chars, length); }
  operator Text() const { return view(); }  // NOLINT: texts mix freely
  bool empty() const { return length == 0; }
};

using ShortText = BoundedText<64>;  // arguments, names and stems
using LineText = BoundedText<255>;  // lines and every concatenation

// target := the first min(length of value, N) characters of value.
template <int N>
void store(Text value, BoundedText<N>& target) {
  const int length = value.size() < N ? static_cast<int>(value.size()) : N;
  for (int i = 0; i < length; ++i) target.chars[i] = value[static_cast<std::size_t>(i)];
  target.length = static_cast<std::uint8_t>(length);
}

// Appends as much of `piece` as fits below 256 characters.
void append(LineText& result, Text piece);

// The first 255 characters of all pieces joined.
template <typename... Pieces>
LineText concatenate(Text first, Pieces... rest) {
  LineText result;
  store(first, result);
  (append(result, Text(rest)), ...);
  return result;
}

// Smallest position of `needle` in `text`, or 0 (also for an empty needle).
int find_first(Text needle, Text text);

// Removes the characters at positions index to index + count - 1, as far as
// they exist; an index or count below 1 changes nothing.
void delete_chars(char* chars, std::uint8_t& length, int index, int count);

template <int N>
void delete_chars(BoundedText<N>& text, int index, int count) {
  delete_chars(text.chars, text.length, index, count);
}

// Removes the first "." and up to three characters after it.
template <int N>
void strip_extension(BoundedText<N>& name) {
  delete_chars(name, find_first(".", name), 4);
}

}  // namespace core
