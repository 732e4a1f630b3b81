#include "corerun/list_record.h"

namespace core {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_volume_char(char c) {
  return is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// The field at `*at` up to `stop` (or the end), every byte passing
// `belongs`, at least one; `*at` then stands on the stop.
template <typename Belongs>
bool take_field(Text body, size_t* at, char stop, Belongs belongs, Text* field) {
  const size_t from = *at;
  while (*at < body.size() && body[*at] != stop) {
    if (!belongs(body[*at])) return false;
    ++*at;
  }
  if (*at == from) return false;
  *field = body.substr(from, *at - from);
  return true;
}

bool is_taken_out(Text body) {
  if (body.empty()) return false;
  for (char c : body) {
    if (c != '\0') return false;
  }
  return true;
}

}  // namespace

bool is_cell_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

ListLine read_list_line(Text line, bool ended) {
  ListLine result;
  if (!ended) {
    result.kind = ListLineKind::fragment;
    return result;
  }
  if (line.empty() || line[line.size() - 1] != '\r') return result;
  const Text body = line.substr(0, line.size() - 1);
  if (is_taken_out(body)) {
    result.kind = ListLineKind::taken_out;
    return result;
  }
  size_t at = 0;
  if (!take_field(body, &at, ',', is_cell_name_char, &result.cell) || at == body.size()) return result;
  ++at;
  if (!take_field(body, &at, ',', is_digit, &result.vertices) || at == body.size()) return result;
  ++at;
  if (!take_field(body, &at, '\0', is_volume_char, &result.volume) || at != body.size()) {
    return result;
  }
  result.kind = ListLineKind::record;
  return result;
}

bool ends_whole(Text last, long long size) {
  if (size == 0) return true;
  return last.size() == 2 && last[0] == '\r' && last[1] == '\n';
}

}  // namespace core
