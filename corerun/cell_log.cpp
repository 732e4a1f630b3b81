#include "corerun/cell_log.h"

namespace core {

bool read_attempt(Text line, CellAttempt* attempt) {
  Text* const fields[] = {&attempt->cell,    &attempt->host, &attempt->start,
                          &attempt->seconds, &attempt->exit, &attempt->reason};
  size_t at = 0;
  for (Text* field : fields) {
    if (at > line.size()) return false;
    const Text rest = line.substr(at);
    const size_t tab = rest.find('\t');
    *field = rest.substr(0, tab);
    at = tab == Text::npos ? line.size() + 1 : at + tab + 1;
  }
  return true;
}

bool is_cell_log_name(Text name) {
  const Text ending = ".cells";
  return name.size() > ending.size() && name[0] != '.' &&
         name.substr(name.size() - ending.size()) == ending;
}

}  // namespace core
