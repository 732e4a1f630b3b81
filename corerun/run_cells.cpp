#include "corerun/run_cells.h"

#include "corerun/list_record.h"
#include "corerun/run_files.h"
#include "corerun/run_manifest.h"
#include "corerun/run_system.h"

namespace core {
namespace {

constexpr int max_logs = 16384;
constexpr uint32_t log_names_size = 2u << 20;

CellTable cells;
uint32_t order[CellTable::max_cells];
char log_names[log_names_size] = {};
uint32_t log_names_used = 0;
uint32_t log_at[max_logs];  // where each log's name starts in log_names
int log_count = 0;

int compare_bytes(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

void keep_log(void*, Text name) {
  if (!is_cell_log_name(name) || log_count == max_logs) return;
  const LineText path = concatenate("logs/", name, Text("\0", 1));
  if (path.length < name.size() + 6 || log_names_used + path.length > log_names_size) return;
  log_at[log_count++] = log_names_used;
  for (int i = 0; i < path.length; ++i) log_names[log_names_used + static_cast<uint32_t>(i)] = path.chars[i];
  log_names_used += path.length;
}

}  // namespace

CellTable& run_cells() { return cells; }
uint32_t cell_at(uint64_t line) { return order[line]; }
const char* cell_log_name(int log) { return log_names + log_at[log]; }

Text shard_of(Text path) {
  const size_t slash = path.find('/');
  return slash == Text::npos ? path : path.substr(0, slash);
}

bool count_cells(uint64_t* lines) {
  LineSource source;
  SourceCloser closer(source);
  *lines = 0;
  if (source.open("cells.txt") != 0) return false;
  Text line;
  bool ended;
  while (source.next(&line, &ended) && ended) ++*lines;
  return source.error() == 0;
}

bool load_cells(Text who, uint64_t wanted, uint64_t* total) {
  LineSource source;
  SourceCloser closer(source);
  if (source.open("cells.txt") != 0) {
    write_standard_error(concatenate(who, ": no cells.txt here: not a run directory of gen.sh\n"));
    return false;
  }
  cells.start(wanted < CellTable::max_cells ? static_cast<uint32_t>(wanted) : CellTable::max_cells);
  Text line;
  bool ended;
  uint64_t lines = 0;
  while (source.next(&line, &ended)) {
    if (!ended) break;
    if (lines < wanted) {
      const uint32_t cell = cells.add(line);
      if (cell == CellTable::none) {
        write_standard_error(concatenate(who, ": cells.txt holds more cells than one run takes\n"));
        return false;
      }
      order[lines] = cell;
    }
    ++lines;
  }
  if (source.error() != 0) {
    write_standard_error(concatenate(who, ": cells.txt cannot be read\n"));
    return false;
  }
  *total = lines;
  return manifest_agrees(who, lines);
}

void mark_recorded(uint64_t lines, bool* recorded) {
  ShortText last;
  for (uint64_t at = 0; at < lines; ++at) {
    const Text shard = shard_of(cells.name(order[at]));
    if (at > 0 && shard == last.view()) continue;
    store(shard, last);
    const LineText list = concatenate(shard, "/cells.ass", Text("\0", 1));
    LineSource source;
    SourceCloser closer(source);
    if (source.open(list.chars) != 0) continue;
    Text line;
    bool ended;
    while (source.next(&line, &ended)) {
      const ListLine read = read_list_line(line, ended);
      if (read.kind != ListLineKind::record) continue;
      const uint32_t cell = cells.find(concatenate(shard, "/", read.cell));
      if (cell != CellTable::none) recorded[cell] = true;
    }
  }
}

void read_attempts(AttemptVisitor visit, void* context) {
  log_count = 0;
  log_names_used = 0;
  list_directory("logs", keep_log, nullptr);
  // By name, by insertion: a run directory holds a few hundred cell logs.
  for (int i = 1; i < log_count; ++i) {
    const uint32_t moving = log_at[i];
    int j = i;
    while (j > 0 && compare_bytes(log_names + log_at[j - 1], log_names + moving) > 0) {
      log_at[j] = log_at[j - 1];
      --j;
    }
    log_at[j] = moving;
  }
  for (int log = 0; log < log_count; ++log) {
    LineSource source;
    SourceCloser closer(source);
    if (source.open(cell_log_name(log)) != 0) continue;
    Text line;
    bool ended;
    while (source.next(&line, &ended)) {
      CellAttempt attempt;
      if (!read_attempt(line, &attempt)) continue;
      const uint32_t cell = cells.find(attempt.cell);
      if (cell != CellTable::none) visit(context, attempt, cell, log, source.line_offset());
    }
  }
}

}  // namespace core
