/*
 * Edits texts in place by moving bytes and then resetting the length; bytes behind the new length
 * stay as they were and no longer count.
 */
#include "common/bounded_text.h"

namespace core {

void append(LineText& result, Text piece) {
  size_t room = static_cast<size_t>(LineText::capacity - result.length);
  size_t take = piece.size() < room ? piece.size() : room;
  for (size_t i = 0; i < take; ++i) result.chars[result.length + i] = piece[i];
  result.length = static_cast<uint8_t>(result.length + take);
}

int find_first(Text needle, Text text) {
  if (needle.empty() || needle.size() > text.size()) return 0;
  size_t at = text.find(needle);
  return at == Text::npos ? 0 : static_cast<int>(at) + 1;
}

void delete_chars(char* chars, uint8_t& length, int index, int count) {
  if (count < 1 || index < 1 || index > length) return;
  // No text exceeds 255, so the cap loses nothing and keeps the next sum from overflowing.
  if (count > 255) count = 255;
  // For "abcdef", index 3 and count 2 this is 4: "ef" moves to offset 2 and the length becomes 4.
  const int keep_from = index - 1 + count;  // 0-based start of the tail kept
  int to = index - 1;
  for (int from = keep_from; from < length; ++from) chars[to++] = chars[from];
  length = static_cast<uint8_t>(to);
}

}  // namespace core
