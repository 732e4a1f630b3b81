#include "corerun/list_repair.h"

#include "common/bounded_text.h"
#include "common/platform.h"
#include "corerun/cell_results.h"
#include "corerun/cell_table.h"
#include "corerun/decimal.h"
#include "corerun/list_record.h"
#include "corerun/run_files.h"
#include "corerun/run_system.h"
#include "corerun/shard_packs.h"

namespace core {
namespace {

// The table holds each distinct record ("L" and the line), each cell of a
// record ("C" and its name) and each cell of the shard's packs ("P" and its
// name). `kinds` counts a cell's distinct records; a pack's cell has the
// figures of its newest pack.
constexpr uint32_t max_records = uint32_t{1} << 20;
constexpr int figure_size = 64;
CellTable seen;
uint32_t kinds[CellTable::max_cells];
uint32_t cell_order[max_records];
uint32_t record_order[max_records];
constexpr uint32_t max_pack_cells = 65536;
uint32_t claimed_by[CellTable::max_cells];   // its newest pack + 1
uint32_t figure_slot[CellTable::max_cells];  // its figures' place + 1, 0 for none
uint32_t slots_used = 0;
char pack_vertices[max_pack_cells][figure_size];
char pack_volume[max_pack_cells][figure_size];
uint8_t vertices_length[max_pack_cells], volume_length[max_pack_cells];
ShardPacks shard_packs;

struct Counts {
  uint64_t records = 0, removed = 0, fragments = 0, disagreeing = 0;
  uint32_t cells = 0, distinct = 0;
};

void keep(Text text, char* into, uint8_t* length) {
  *length = static_cast<uint8_t>(text.size() < figure_size ? text.size() : figure_size);
  for (int i = 0; i < *length; ++i) into[i] = text[static_cast<size_t>(i)];
}

// Each cell's figures from the newest pack that holds it; a torn pack's
// cells have none, so that no record of theirs is judged by them.
class PackFigures final : public TarVisitor, public FigureSink {
 public:
  explicit PackFigures(uint32_t pack) : pack_(pack) {}
  void member_start(const TarMember& member) override {
    cell_ = CellTable::none;
    Text cell;
    CellResult result;
    if (!is_cell_result(member, &cell, &result)) return;
    const uint32_t id = seen.add(concatenate("P", cell));
    if (id == CellTable::none) return;
    if (claimed_by[id] == 0) {
      claimed_by[id] = pack_ + 1;
      if (slots_used < max_pack_cells && claimed < max_pack_cells) {
        figure_slot[id] = ++slots_used;
        claimed_now[claimed++] = id;
      }
    }
    if (claimed_by[id] != pack_ + 1 || figure_slot[id] == 0) return;
    cell_ = id;
    lines_.start(result, this);
  }
  void member_bytes(Text bytes) override {
    if (cell_ != CellTable::none) lines_.feed(bytes);
  }
  void member_end() override {
    if (cell_ != CellTable::none) lines_.end();
  }
  void vertices(Text text) override {
    const uint32_t slot = figure_slot[cell_] - 1;
    keep(text, pack_vertices[slot], &vertices_length[slot]);
  }
  void volume(Text text) override {
    const uint32_t slot = figure_slot[cell_] - 1;
    keep(text, pack_volume[slot], &volume_length[slot]);
  }
  void tear() {
    for (uint32_t i = 0; i < claimed; ++i) figure_slot[claimed_now[i]] = 0;
  }

 private:
  uint32_t pack_;
  uint32_t cell_ = CellTable::none;
  ResultLines lines_;
  static uint32_t claimed_now[max_pack_cells];
  uint32_t claimed = 0;
};
uint32_t PackFigures::claimed_now[max_pack_cells];

// 0, or the exit code of a failure.
int read_figures(Text shard) {
  if (find_shard_packs(shard, shard_packs) != 0) {
    write_standard_error(concatenate("corerun repair-list: no shard ", shard, "\n"));
    return 2;
  }
  for (int pack = shard_packs.count - 1; pack >= 0; --pack) {
    PackFigures figures(static_cast<uint32_t>(pack));
    LineText why;
    const PackRead read = read_pack(shard_packs.packs[pack].name_chars, figures, &why);
    if (read == PackRead::unreadable) {
      write_standard_error(concatenate("corerun repair-list: ", shard_packs.packs[pack].name(),
                                       " cannot be read\n"));
      return 2;
    }
    if (read == PackRead::torn) figures.tear();
  }
  return 0;
}

// 0, or the exit code of a failure.
int read_records(const char* name, Counts& counts) {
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
    const uint32_t record_id = seen.add(record);
    if (record_id == CellTable::none || counts.distinct == max_records ||
        (new_cell && counts.cells == max_records)) {
      write_standard_error("corerun repair-list: more records than one repair takes\n");
      return 2;
    }
    const uint32_t id = seen.add(cell);
    if (id == CellTable::none) return 2;
    if (new_cell) cell_order[counts.cells++] = id;
    ++kinds[id];
    record_order[counts.distinct++] = record_id;
  }
  if (source.error() != 0) {
    write_standard_error(concatenate("corerun repair-list: ", Text(name), " cannot be read\n"));
    return 2;
  }
  return 0;
}

// Does the record agree with its cell's figures? Unknown (no figures, no
// pack) counts as agreeing.
bool agrees(const ListLine& read) {
  const uint32_t id = seen.find(concatenate("P", read.cell));
  if (id == CellTable::none || figure_slot[id] == 0) return true;
  const uint32_t slot = figure_slot[id] - 1;
  return same_figure(read.vertices, Text(pack_vertices[slot], vertices_length[slot])) &&
         same_figure(read.volume, Text(pack_volume[slot], volume_length[slot]));
}

ListLine record_of(uint32_t record_id) {
  return read_list_line(seen.name(record_id).substr(1), true);
}

}  // namespace

int run_repair_list(Span<const char* const> arguments) {
  size_t at = 0;
  Text shard;
  if (arguments.size() >= 2 && Text(arguments[0]) == Text("--results")) {
    shard = arguments[1];
    at = 2;
  }
  if (arguments.size() < at + 2) {
    write_standard_error("usage: corerun repair-list [--results SHARD] OUT LIST...\n");
    return 2;
  }
  const char* out_name = arguments[at];
  seen.start(CellTable::max_cells / 2);
  Counts counts;
  for (size_t i = at + 1; i < arguments.size(); ++i) {
    const int failed = read_records(arguments[i], counts);
    if (failed != 0) {
      Output empty;
      if (empty.create(out_name) == 0) empty.finish();
      return failed;
    }
  }
  // The packs are read only where records of a cell differ.
  bool differ = false;
  for (uint32_t i = 0; i < counts.cells && !differ; ++i) differ = kinds[cell_order[i]] > 1;
  if (!shard.empty() && differ) {
    const int failed = read_figures(shard);
    if (failed != 0) return failed;
  }
  // Of the records of a cell that differ, those its results disagree with
  // go, as long as one that agrees stays.
  for (uint32_t i = 0; i < counts.distinct; ++i) {
    const ListLine read = record_of(record_order[i]);
    const uint32_t cell = seen.find(concatenate("C", read.cell));
    if (kinds[cell] <= 1 || agrees(read)) continue;
    bool another_agrees = false;
    for (uint32_t j = 0; j < counts.distinct && !another_agrees; ++j) {
      if (record_order[j] == CellTable::none) continue;
      const ListLine other = record_of(record_order[j]);
      another_agrees = j != i && other.cell == read.cell && agrees(other);
    }
    if (!another_agrees) continue;
    record_order[i] = CellTable::none;
    --kinds[cell];
    ++counts.disagreeing;
  }
  Output out;
  if (out.create(out_name) != 0) {
    write_standard_error(concatenate("corerun repair-list: ", Text(out_name), " cannot be written\n"));
    return 2;
  }
  for (uint32_t i = 0; i < counts.distinct; ++i) {
    if (record_order[i] == CellTable::none) continue;
    out.put(seen.name(record_order[i]).substr(1));
    out.put_char('\n');
  }
  if (out.finish() != 0) {
    write_standard_error(concatenate("corerun repair-list: ", Text(out_name), " cannot be written\n"));
    return 2;
  }
  Output told;
  told.use(platform().standard_output());
  uint64_t kept = 0;
  for (uint32_t i = 0; i < counts.cells; ++i) {
    if (kinds[cell_order[i]] > 1) kept += kinds[cell_order[i]];
  }
  const uint64_t figures[] = {counts.records, counts.removed, kept, counts.fragments, counts.disagreeing};
  for (size_t i = 0; i < 5; ++i) {
    if (i > 0) told.put_char(' ');
    told.put_number(figures[i]);
  }
  for (uint32_t i = 0; i < counts.cells; ++i) {
    if (kinds[cell_order[i]] <= 1) continue;
    told.put_char(' ');
    told.put(seen.name(cell_order[i]).substr(1));
  }
  told.put_char('\n');
  return told.finish() == 0 ? 0 : 2;
}

}  // namespace core
