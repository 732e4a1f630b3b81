// Texts of fixed capacity and the operations on them.
//
// A BoundedText<N> holds 0 to N bytes and never more: putting a longer value
// into it keeps the first N bytes, silently. Every byte value is an ordinary
// character. Positions count from 1; 0 means "none". No operation here fails.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace core {

// A read-only run of bytes held elsewhere: a string literal, a bounded
// text, or anything else with data() and size().
class Text {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  constexpr Text() = default;
  constexpr Text(const char* chars, size_t size) : chars_(chars), size_(size) {}
  // A NUL-terminated text, its NUL left out.
  constexpr Text(const char* text)  // NOLINT: literals are texts
      : chars_(text), size_(__builtin_strlen(text)) {}
  template <typename Chars>
    requires requires(const Chars& c) { static_cast<const char*>(c.data()) + c.size(); }
  constexpr Text(const Chars& chars)  // NOLINT: so are other runs of bytes
      : chars_(chars.data()), size_(static_cast<size_t>(chars.size())) {}

  constexpr const char* data() const { return chars_; }
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr char operator[](size_t i) const { return chars_[i]; }
  constexpr char front() const { return chars_[0]; }
  constexpr const char* begin() const { return chars_; }
  constexpr const char* end() const { return chars_ + size_; }

  // The part from `from` on, at most `count` bytes of it.
  constexpr Text substr(size_t from, size_t count = npos) const {
    if (from > size_) from = size_;
    const size_t rest = size_ - from;
    return Text(chars_ + from, count < rest ? count : rest);
  }
  constexpr void remove_prefix(size_t count) {
    chars_ += count;
    size_ -= count;
  }

  friend constexpr bool operator==(Text a, Text b) {
    if (a.size_ != b.size_) return false;
    for (size_t i = 0; i < a.size_; ++i) {
      if (a.chars_[i] != b.chars_[i]) return false;
    }
    return true;
  }

  // Smallest index of `needle`, npos when it does not occur.
  constexpr size_t find(Text needle) const {
    if (needle.size_ > size_) return npos;
    for (size_t at = 0; at + needle.size_ <= size_; ++at) {
      size_t i = 0;
      while (i < needle.size_ && chars_[at + i] == needle.chars_[i]) ++i;
      if (i == needle.size_) return at;
    }
    return npos;
  }
  constexpr size_t find(char c) const { return find(Text(&c, 1)); }
  // Smallest index of a byte that is not in `set`, npos when all are.
  constexpr size_t find_first_not_of(Text set) const {
    for (size_t at = 0; at < size_; ++at) {
      if (set.find(chars_[at]) == npos) return at;
    }
    return npos;
  }

 private:
  const char* chars_ = "";
  size_t size_ = 0;
};

template <int N>
struct BoundedText {
  static_assert(N >= 1 && N <= 255, "capacity is 1 to 255");
  static constexpr int capacity = N;

  uint8_t length = 0;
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
  for (int i = 0; i < length; ++i) target.chars[i] = value[static_cast<size_t>(i)];
  target.length = static_cast<uint8_t>(length);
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
void delete_chars(char* chars, uint8_t& length, int index, int count);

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
