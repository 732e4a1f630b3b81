#include "corerun/run_scope.h"

#include "common/bounded_text.h"
#include "common/platform.h"
#include "corerun/decimal.h"
#include "corerun/run_cells.h"
#include "corerun/run_files.h"
#include "corerun/run_manifest.h"
#include "corerun/run_system.h"

namespace core {
namespace {

constexpr const char* scope_file = "lists/scope";

// The scope as written, or false when there is none.
bool written_scope(uint64_t* scope) {
  LineSource source;
  SourceCloser closer(source);
  if (source.open(scope_file) != 0) return false;
  Text line;
  bool ended;
  return source.next(&line, &ended) && ended && read_count(line, scope);
}

// lists/scope holds `scope`, written whole beside it and put in place.
bool write_scope(uint64_t scope) {
  if (make_directory("lists") != 0) return false;
  char line[24];
  const int length = put_decimal(static_cast<unsigned long>(scope), line);
  line[length] = '\n';
  return write_whole_file(scope_file, Text(line, static_cast<size_t>(length) + 1));
}

}  // namespace

uint64_t read_scope(uint64_t total) {
  uint64_t scope = 0;
  if (!written_scope(&scope) || scope > total) return total;
  return scope;
}

int run_scope(Span<const char* const> arguments) {
  uint64_t wanted = 0;
  if (arguments.size() > 1 || (arguments.size() == 1 && !read_count(arguments[0], &wanted))) {
    write_standard_error("usage: corerun scope [N]\n");
    return 2;
  }
  uint64_t total = 0;
  count_cells(&total);
  if (total == 0) {
    write_standard_error("corerun scope: no cells.txt here: not a run directory of gen.sh\n");
    return 2;
  }
  if (!manifest_agrees("corerun scope", total)) return 2;
  uint64_t scope = 0;
  const bool written = written_scope(&scope);
  if (!written || scope > total) scope = total;
  if (arguments.size() == 1) {
    const uint64_t widened = wanted > total ? total : wanted;
    // The first submission sets the scope, and a later one only widens it.
    if (!written || widened > scope) {
      if (!write_scope(widened)) {
        write_standard_error("corerun scope: lists/scope cannot be written\n");
        return 2;
      }
      scope = widened;
    }
  }
  Output out;
  out.use(platform().standard_output());
  out.put_number(scope);
  out.put_char('\n');
  return out.finish() == 0 ? 0 : 2;
}

}  // namespace core
