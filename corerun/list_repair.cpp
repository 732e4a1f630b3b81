#include "corerun/list_repair.h"

#include "common/bounded_text.h"
#include "common/platform.h"
#include "corerun/cell_table.h"
#include "corerun/list_record.h"
#include "corerun/run_files.h"
#include "corerun/run_system.h"

namespace core {
namespace {

// The table holds each distinct record ("L" and the line) and each cell
// ("C" and its name); `kinds` counts a cell's distinct records.
constexpr uint32_t max_cells = uint32_t{1} << 20;
CellTable seen;
uint32_t kinds[CellTable::max_cells];
uint32_t cell_order[max_cells];

struct Counts {
  uint64_t records = 0, removed = 0, fragments = 0;
  uint32_t cells = 0;
};

// 0, or the exit code of a failure.
int repair_file(const char* name, Output& out, Counts& counts) {
  LineSource source;
  SourceCloser closer(source);
  if (source.open(name) != 0) {
    write_standard_error(concatenate("corerun repair-list: ", Text(name), " cannot be read\n"));
    return 2;
  }
  Text line;
  bool ended;
  while (source.next(&line, &ended)) {
    const ListLine read = read_list_line(line, ended);
    if (read.kind == ListLineKind::taken_out) continue;
    if (read.kind == ListLineKind::fragment) {
      ++counts.fragments;
      continue;
    }
    if (read.kind == ListLineKind::not_intact) return 3;
    ++counts.records;
    if (line.size() > 250) {
      write_standard_error("corerun repair-list: a record longer than 250 bytes\n");
      return 2;
    }
    const LineText record = concatenate("L", line);
    if (seen.find(record) != CellTable::none) {
      ++counts.removed;
      continue;
    }
    const LineText cell = concatenate("C", read.cell);
    const bool new_cell = seen.find(cell) == CellTable::none;
    if (seen.add(record) == CellTable::none || (new_cell && counts.cells == max_cells)) {
      write_standard_error("corerun repair-list: more records than one repair takes\n");
      return 2;
    }
    const uint32_t id = seen.add(cell);
    if (id == CellTable::none) return 2;
    if (new_cell) cell_order[counts.cells++] = id;
    ++kinds[id];
    out.put(line);
    out.put_char('\n');
  }
  if (source.error() != 0) {
    write_standard_error(concatenate("corerun repair-list: ", Text(name), " cannot be read\n"));
    return 2;
  }
  return 0;
}

}  // namespace

int run_repair_list(Span<const char* const> arguments) {
  if (arguments.size() < 2) {
    write_standard_error("usage: corerun repair-list OUT LIST...\n");
    return 2;
  }
  Output out;
  if (out.create(arguments[0]) != 0) {
    write_standard_error(concatenate("corerun repair-list: ", Text(arguments[0]), " cannot be written\n"));
    return 2;
  }
  seen.start(max_cells);
  Counts counts;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const int failed = repair_file(arguments[i], out, counts);
    if (failed != 0) {
      out.finish();
      Output empty;
      if (empty.create(arguments[0]) == 0) empty.finish();
      return failed;
    }
  }
  if (out.finish() != 0) {
    write_standard_error(concatenate("corerun repair-list: ", Text(arguments[0]), " cannot be written\n"));
    return 2;
  }
  Output told;
  told.use(platform().standard_output());
  uint64_t kept = 0;
  for (uint32_t i = 0; i < counts.cells; ++i) {
    if (kinds[cell_order[i]] > 1) kept += kinds[cell_order[i]];
  }
  told.put_number(counts.records);
  told.put_char(' ');
  told.put_number(counts.removed);
  told.put_char(' ');
  told.put_number(kept);
  told.put_char(' ');
  told.put_number(counts.fragments);
  for (uint32_t i = 0; i < counts.cells; ++i) {
    if (kinds[cell_order[i]] <= 1) continue;
    told.put_char(' ');
    told.put(seen.name(cell_order[i]).substr(1));
  }
  told.put_char('\n');
  return told.finish() == 0 ? 0 : 2;
}

}  // namespace core
