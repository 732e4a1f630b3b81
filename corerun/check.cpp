#include "corerun/check.h"

#include "common/bounded_text.h"
#include "common/platform.h"
#include "corerun/cell_log.h"
#include "corerun/cell_results.h"
#include "corerun/cell_table.h"
#include "corerun/decimal.h"
#include "corerun/list_record.h"
#include "corerun/pack_order.h"
#include "corerun/run_cells.h"
#include "corerun/shard_packs.h"
#include "corerun/run_files.h"
#include "corerun/run_system.h"
#include "corerun/tar_reader.h"

namespace core {
namespace {

// Fixed stores for what the check keeps: each cell's last attempt, and the
// state of one shard at a time.
constexpr uint32_t max_shard_cells = 65536;
constexpr int max_packs = 16384;
constexpr uint32_t names_size = 4u << 20;
constexpr uint32_t messages_size = 4u << 20;
constexpr int figure_capacity = 64;

// The cell log line of each cell's last attempt: the log's number in the
// top 20 bits, the line's offset in the rest; 0 for none.
uint64_t last_attempt[CellTable::max_cells];
uint32_t local_of[CellTable::max_cells];  // its place in the shard + 1, 0 when elsewhere

// Names kept for the run: the shards recorded twice and those with
// unfinished packs. A name kept in a store: plain data, so that the tables of them cost
// nothing until used.
struct Kept {
  const char* chars;
  uint32_t length;
  const char* data() const { return chars; }
  uint32_t size() const { return length; }
};
struct NameStore {
  char bytes[names_size] = {};
  uint32_t used = 0;
  Kept keep(Text name) {
    if (used + name.size() > names_size) return Kept{bytes, 0};
    for (size_t i = 0; i < name.size(); ++i) bytes[used + i] = name[i];
    const Kept kept{bytes + used, static_cast<uint32_t>(name.size())};
    used += static_cast<uint32_t>(name.size());
    return kept;
  }
};
NameStore run_names;

template <int N>
struct Figure {
  uint8_t length = 0;
  char chars[N] = {};
  void set(Text text) {
    length = static_cast<uint8_t>(text.size() < N ? text.size() : N);
    for (int i = 0; i < length; ++i) chars[i] = text[static_cast<size_t>(i)];
  }
  Text view() const { return Text(chars, length); }
};

enum Has : uint8_t { has_m = 1, has_txt = 2, has_asc = 4, has_log = 8, has_check = 16 };

// What the shard's packs and list file say of one of its cells.
struct CellState {
  uint32_t cell = 0;
  bool known = false;  // a pack held it, whole or torn
  bool in_this_pack = false;
  uint8_t has = 0;
  int broke = 0;  // the torn pack its results were in + 1, 0 for none
  Figure<figure_capacity> vertices, volume;
  uint32_t messages = 0;      // the first of its qhull messages + 1, 0 for none
  bool messages_cut = false;  // more than the store kept
  uint32_t record = 0;        // its record's line in the list file, 0 for none
  Figure<figure_capacity> record_vertices, record_volume;
  bool twice = false;
};
CellState shard_cells[max_shard_cells];
uint32_t shard_size = 0;

// qhull's messages of the shard's cells, each "next + 1, length, bytes".
char messages[messages_size];
uint32_t messages_used = 0;

// The figures of the whole check.
struct Tally {
  uint64_t computed = 0, records = 0, unique = 0, faults = 0, failed = 0, parts = 0;
  double sum = 0;
};
Tally tally;
Output faults_file, failed_file;
// The cell whose faults are told, for its last attempt at their end; none
// for faults of no cell. The attempt is read only when a fault needs it.
uint32_t reason_cell = CellTable::none;
uint32_t reason_read_for = CellTable::none;
LineText reason;
LineText attempt_of(uint32_t cell);

Text current_reason() {
  if (reason_cell == CellTable::none) return Text();
  if (reason_read_for != reason_cell) {
    reason = attempt_of(reason_cell);
    reason_read_for = reason_cell;
  }
  return reason;
}
Kept twice_shards[max_packs];
int twice_count = 0;
Kept part_shards[max_packs];
int part_shard_count = 0;

// One line of faults, with the last attempt of the cell they are of; the
// first 20 lines go to standard error too.
uint64_t lines_told = 0;
void tell(Text text) {
  const Text why = current_reason();
  faults_file.put(text);
  faults_file.put(why);
  faults_file.put_char('\n');
  if (++lines_told <= 20) {
    write_standard_error("check: ");
    write_standard_error(text);
    write_standard_error(why);
    write_standard_error("\n");
  }
}

void fault(Text text) {
  ++tally.faults;
  tell(text);
}

// A fault's text: its pieces joined, however long.
struct FaultText {
  char chars[8192];
  size_t length = 0;
  FaultText& operator<<(Text piece) {
    for (char c : piece) {
      if (length < sizeof chars) chars[length++] = c;
    }
    return *this;
  }
  // A line of the list file as it shows: CR as \r.
  FaultText& shown(Text line) {
    for (char c : line) {
      if (c == '\r') {
        *this << "\\r";
      } else {
        *this << Text(&c, 1);
      }
    }
    return *this;
  }
  Text view() const { return Text(chars, length); }
};

// The faults of one cell, told on one line that names the cell once:
// "SHARD/CELL: FAULT; FAULT ...".
struct CellFaults {
  FaultText text;
  int count = 0;
  void add(Text what) {
    ++tally.faults;
    if (count++ > 0) text << "; ";
    text << what;
  }
  void add(const FaultText& what) { add(what.view()); }
  void tell_for(Text path) {
    if (count == 0) return;
    FaultText line;
    line << path << ": " << text.view();
    tell(line.view());
  }
};

Text before_last_slash(Text path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == '/') return path.substr(0, i - 1);
  }
  return path;
}

CellState* state_of(Text path) {
  const uint32_t cell = run_cells().find(path);
  if (cell == CellTable::none || local_of[cell] == 0) return nullptr;
  return &shard_cells[local_of[cell] - 1];
}

// The cell's last attempt, as its faults end: " (last attempt: exit E on
// host H: REASON)" or " (never attempted)"; its line is read again from its
// log, where the first pass found it.
LineSource attempt_source;
int attempt_log = -1;

LineText attempt_of(uint32_t cell) {
  const uint64_t where = last_attempt[cell];
  const LineText never = concatenate(" (never attempted)");
  if (where == 0) return never;
  const int log = static_cast<int>(where >> 44) - 1;
  const int64_t offset = static_cast<int64_t>(where & ((uint64_t{1} << 44) - 1));
  if (log != attempt_log) {
    attempt_log = -1;
    if (attempt_source.open(cell_log_name(log)) != 0) return never;
    attempt_log = log;
  }
  if (attempt_source.seek_to(offset) != 0) return never;
  Text line;
  bool ended;
  CellAttempt attempt;
  if (!attempt_source.next(&line, &ended) || !read_attempt(line, &attempt)) return never;
  return concatenate(" (last attempt: exit ", attempt.exit, " on host ", attempt.host, ": ",
                     attempt.reason, ")");
}

// Each cell's last attempt: where its line stands.
void note_attempt(void*, const CellAttempt&, uint32_t cell, int log, int64_t offset) {
  last_attempt[cell] = (static_cast<uint64_t>(log + 1) << 44) | static_cast<uint64_t>(offset);
}

// Reads one pack's members into the shard's cells.
class PackVisitor final : public TarVisitor, public FigureSink {
 public:
  PackVisitor(Text shard, int pack) : shard_(shard), pack_(pack) {}

  void member_start(const TarMember& member) override {
    cell_ = nullptr;
    ending_ = 0;
    size_ = member.size;
    Text cell;
    CellResult result;
    if (!is_cell_result(member, &cell, &result)) return;
    const uint8_t has[result_count] = {has_m, has_txt, has_asc, has_log};
    ending_ = has[result];
    cell_ = state_of(concatenate(shard_, "/", cell).view());
    if (cell_ == nullptr) return;
    if (!cell_->in_this_pack) take(cell_);
    lines_.start(result, this);
  }

  void member_bytes(Text bytes) override {
    if (cell_ != nullptr) lines_.feed(bytes);
  }

  void member_end() override {
    if (cell_ == nullptr) return;
    lines_.end();
    if (size_ > 0) cell_->has |= ending_;
  }

  void vertices(Text text) override { cell_->vertices.set(text); }
  void volume(Text text) override { cell_->volume.set(text); }
  void checked() override { cell_->has |= has_check; }
  void message(Text text) override { keep_message(text); }

  // The cells this pack held, as far as it goes, lose what it gave them.
  void tear(int pack) {
    for (uint32_t i = 0; i < shard_size; ++i) {
      CellState& cell = shard_cells[i];
      if (!cell.in_this_pack) continue;
      cell.has = 0;
      cell.vertices.length = cell.volume.length = 0;
      cell.messages = 0;
      cell.messages_cut = false;
      cell.broke = pack + 1;
    }
  }

  void end_pack() {
    for (uint32_t i = 0; i < shard_size; ++i) shard_cells[i].in_this_pack = false;
  }

 private:
  // The first member of a cell in a pack drops what an older pack gave.
  void take(CellState* cell) {
    cell->in_this_pack = true;
    cell->known = true;
    cell->has = 0;
    cell->vertices.length = cell->volume.length = 0;
    cell->messages = 0;
    cell->messages_cut = false;
    cell->broke = 0;
    (void)pack_;
  }

  // Messages are kept in the order they came: each new one at the end of
  // the cell's chain.
  void keep_message(Text text) {
    const uint32_t need = 8 + static_cast<uint32_t>(text.size());
    if (messages_used + need > messages_size) {
      cell_->messages_cut = true;
      return;
    }
    const uint32_t at = messages_used;
    const uint32_t none = 0, length = static_cast<uint32_t>(text.size());
    __builtin_memcpy(messages + at, &none, 4);
    __builtin_memcpy(messages + at + 4, &length, 4);
    for (size_t i = 0; i < text.size(); ++i) messages[at + 8 + i] = text[i] == '\t' ? ' ' : text[i];
    messages_used += need;
    if (cell_->messages == 0) {
      cell_->messages = at + 1;
      return;
    }
    uint32_t link = cell_->messages - 1;
    for (;;) {
      uint32_t next;
      __builtin_memcpy(&next, messages + link, 4);
      if (next == 0) break;
      link = next - 1;
    }
    const uint32_t mine = at + 1;
    __builtin_memcpy(messages + link, &mine, 4);
  }

  Text shard_;
  int pack_;
  CellState* cell_ = nullptr;
  uint8_t ending_ = 0;
  uint64_t size_ = 0;
  ResultLines lines_;
};

// The shard's packs, oldest first, each read into its cells' state.
ShardPacks shard_packs;

void read_packs(Text shard) {
  find_shard_packs(shard, shard_packs);
  if (shard_packs.unfinished > 0) {
    tally.parts += shard_packs.unfinished;
    if (part_shard_count < max_packs) part_shards[part_shard_count++] = run_names.keep(shard);
  }
  for (int pack = 0; pack < shard_packs.count; ++pack) {
    PackVisitor visitor(shard, pack);
    LineText why;
    // An unreadable pack is a fault as a torn one is: its cells' results
    // are not known.
    if (read_pack(shard_packs.packs[pack].name_chars, visitor, &why) != PackRead::whole) {
      FaultText text;
      text << "pack " << shard_packs.packs[pack].name() << " is torn: " << why;
      fault(text.view());
      visitor.tear(pack);
    }
    visitor.end_pack();
  }
}

void read_list(Text shard) {
  const LineText list = concatenate(shard, "/cells.ass");
  const LineText list_name = concatenate(list, Text("\0", 1));
  LineSource source;
  SourceCloser closer(source);
  if (source.open(list_name.chars) != 0) return;
  Text line;
  bool ended;
  uint32_t number = 0;
  bool torn = false;
  char last[2] = {'\0', '\0'};  // the file's last two bytes
  long long size = 0;
  const auto passed = [&](Text bytes) {
    for (char c : bytes) {
      last[0] = last[1];
      last[1] = c;
    }
    size += static_cast<long long>(bytes.size());
  };
  while (source.next(&line, &ended)) {
    ++number;
    passed(line.substr(line.size() < 2 ? 0 : line.size() - 2));
    size += static_cast<long long>(line.size() < 2 ? 0 : line.size() - 2);
    if (ended) passed("\n");
    FaultText where;
    where << list << " record ";
    char digits[12];
    const int count = put_decimal(number, digits);
    where << Text(digits, static_cast<size_t>(count));
    const ListLine read = read_list_line(line, ended);
    if (read.kind == ListLineKind::fragment) {
      FaultText text;
      text << "list file " << list << " ends in a fragment, not a record: ";
      text.shown(line);
      fault(text.view());
      torn = true;
      continue;
    }
    if (read.kind == ListLineKind::taken_out) continue;
    ++tally.records;
    if (read.kind == ListLineKind::not_intact) {
      FaultText text;
      text << where.view() << " not intact: ";
      text.shown(line);
      fault(text.view());
      continue;
    }
    const LineText path = concatenate(shard, "/", read.cell);
    CellState* cell = state_of(path);
    if (cell == nullptr) {
      FaultText text;
      text << where.view() << ": " << read.cell << " is not a cell of this shard";
      fault(text.view());
      continue;
    }
    if (cell->record != 0) {
      reason_cell = cell->cell;
      FaultText text;
      text << where.view() << ": " << read.cell << " recorded again";
      fault(text.view());
      reason_cell = CellTable::none;
      cell->twice = true;
      bool named = false;
      for (int i = 0; i < twice_count; ++i) named |= Text(twice_shards[i]) == shard;
      if (!named && twice_count < max_packs) twice_shards[twice_count++] = run_names.keep(shard);
      continue;
    }
    cell->record = number;
    cell->record_vertices.set(read.vertices);
    cell->record_volume.set(read.volume);
  }
  if (!torn && size > 0 && !ends_whole(Text(last, 2), size)) {
    FaultText text;
    text << "list file " << list << " ends in a fragment";
    fault(text.view());
  }
}

// The faults of one cell's results; counts it as computed when it has none.
void check_results(const CellState& cell, Text path, CellFaults& faults) {
  const int before = faults.count;
  if (cell.broke > 0) {
    FaultText text;
    text << "its results are in the torn pack " << shard_packs.packs[cell.broke - 1].name();
    faults.add(text);
  } else if (!cell.known) {
    faults.add("no results in any pack");
  } else {
    const struct {
      uint8_t has;
      Text ending;
    } results[] = {{has_m, ".m"}, {has_txt, ".txt"}, {has_asc, ".asc"}};
    for (const auto& result : results) {
      if ((cell.has & result.has) != 0) continue;
      FaultText text;
      text << path << result.ending << " missing or empty";
      faults.add(text);
    }
    for (uint32_t link = cell.messages; link != 0;) {
      uint32_t next, length;
      __builtin_memcpy(&next, messages + link - 1, 4);
      __builtin_memcpy(&length, messages + link + 3, 4);
      FaultText text;
      text << "qhull: " << Text(messages + link + 7, length);
      faults.add(text);
      link = next;
    }
    if (cell.messages_cut) faults.add("qhull: (more messages than the check keeps)");
    if (cell.volume.length == 0) {
      FaultText text;
      text << "no volume in " << path << ".log";
      faults.add(text);
    } else {
      tally.sum += leading_number(cell.volume.view());
    }
    if ((cell.has & has_check) == 0) faults.add("qhull check Tv did not run");
  }
  if (faults.count == before) ++tally.computed;
}

void judge_cells(uint64_t first, uint64_t end, bool partial) {
  for (uint64_t i = first; i < end; ++i) {
    const uint32_t global = cell_at(i);
    const CellState& cell = shard_cells[local_of[global] - 1];
    const Text path = run_cells().name(global);
    reason_cell = global;
    const uint64_t before = tally.faults;
    CellFaults faults;
    if (!partial && cell.record == 0 && !cell.known && cell.broke == 0) {
      faults.add("not computed, no record");
      faults.tell_for(path);
      ++tally.failed;
      failed_file.put(path);
      failed_file.put_char('\n');
      continue;
    }
    if (!partial || cell.record != 0) check_results(cell, path, faults);
    if (cell.record == 0 && !partial) faults.add("no record");
    if (cell.record != 0) {
      ++tally.unique;
      if (!same_figure(cell.record_vertices.view(), cell.vertices.view()) ||
          !same_figure(cell.record_volume.view(), cell.volume.view())) {
        FaultText text;
        char digits[12];
        const int count = put_decimal(cell.record, digits);
        text << "its record (" << before_last_slash(path) << "/cells.ass record "
             << Text(digits, static_cast<size_t>(count)) << ") does not agree with its results";
        faults.add(text);
      }
    }
    faults.tell_for(path);
    if (tally.faults > before || cell.twice || cell.record == 0) {
      ++tally.failed;
      failed_file.put(path);
      failed_file.put_char('\n');
    }
  }
  reason_cell = CellTable::none;
}

// One shard: the cells of order[first, end), which share its name.
void check_shard(Text shard, uint64_t first, uint64_t end, bool partial) {
  shard_size = 0;
  messages_used = 0;
  for (uint64_t i = first; i < end; ++i) {
    const uint32_t global = cell_at(i);
    if (local_of[global] != 0) continue;  // named twice in cells.txt
    CellState& cell = shard_cells[shard_size];
    cell = CellState();
    cell.cell = global;
    local_of[global] = ++shard_size;
  }
  read_packs(shard);
  read_list(shard);
  judge_cells(first, end, partial);
  for (uint32_t i = 0; i < shard_size; ++i) local_of[shard_cells[i].cell] = 0;
}

bool parse_count(const char* text, uint64_t* value) {
  if (*text == '\0') return false;
  uint64_t number = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    if (number > (uint64_t{1} << 40)) return false;
    number = number * 10 + static_cast<uint64_t>(*c - '0');
  }
  *value = number;
  return true;
}

void put_summary(Output& out, bool partial, uint64_t n, uint64_t total) {
  const double deviation = tally.sum - 1 < 0 ? 1 - tally.sum : tally.sum - 1;
  const bool complete = n >= total;
  char sum[512], spread[40];
  const Text sum_text(sum, static_cast<size_t>(format_fixed(tally.sum, 10, sum)));
  if (!partial && complete && deviation > 1e-6) {
    FaultText text;
    text << "volumes sum to " << sum_text << ", not 1 within 1e-6";
    fault(text.view());
  }
  if (twice_count > 0) {
    FaultText text;
    text << "records twice: repair.sh";
    for (int i = 0; i < twice_count; ++i) text << " " << Text(twice_shards[i]);
    text << " keeps one of each identical record and, of records that differ, the one its cell's "
            "results agree with (see docs/workflow.md)";
    faults_file.put(text.view());
    faults_file.put_char('\n');
    write_standard_error("check: ");
    write_standard_error(text.view());
    write_standard_error("\n");
  }
  if (tally.parts > 0) {
    FaultText text;
    char digits[24];
    text << "check: note: " << Text(digits, static_cast<size_t>(put_decimal(static_cast<unsigned long>(tally.parts), digits)))
         << " unfinished result pack" << (tally.parts > 1 ? "s" : "")
         << " of a stopped run (SHARD/results-*.tar.part in";
    for (int i = 0; i < part_shard_count; ++i) text << " " << Text(part_shards[i]);
    text << "): no record needs them; they may be removed (rm SHARD/results-*.tar.part) when no run "
            "is under way\n";
    write_standard_error(text.view());
  }
  out.put(partial ? "check --partial: " : "check: ");
  out.put_number(n);
  out.put(" cells, ");
  out.put_number(tally.computed);
  out.put(" computed, ");
  out.put_number(tally.records);
  out.put(" records (");
  out.put_number(tally.unique);
  out.put(" cells recorded), ");
  if (complete) {
    out.put("volume sum ");
    out.put(sum_text);
    out.put(" (deviation ");
    out.put(Text(spread, static_cast<size_t>(format_two_figures(deviation, spread))));
    out.put(")");
  } else {
    out.put("volume sum ");
    out.put(sum_text);
    out.put(" of ");
    out.put_number(n);
    out.put(" of the ");
    out.put_number(total);
    out.put(" cells (checked once all are)");
  }
  out.put(", faults ");
  out.put_number(tally.faults);
  out.put(", cells to run again ");
  out.put_number(tally.failed);
  out.put(tally.faults > 0 ? ": FAILED\n" : ": ok\n");
}

}  // namespace

int run_check(Span<const char* const> arguments) {
  bool partial = false;
  size_t at = 0;
  if (at < arguments.size() && Text(arguments[at]) == Text("--partial")) {
    partial = true;
    ++at;
  }
  uint64_t n = 0;
  if (arguments.size() != at + 1) {
    write_standard_error("usage: corerun check [--partial] N\n");
    return 2;
  }
  if (!parse_count(arguments[at], &n)) {
    write_standard_error("check.sh: N must be a number\n");
    return 2;
  }
  uint64_t total = 0;
  if (!load_cells("check.sh", n, &total)) return 2;
  if (total < n) {
    char digits[24];
    const int count = put_decimal(static_cast<unsigned long>(n), digits);
    write_standard_error(concatenate("check.sh: cells.txt lists fewer than ",
                                     Text(digits, static_cast<size_t>(count)), " cells\n"));
    return 2;
  }
  if (faults_file.create("check-faults.txt") != 0 || failed_file.create("failed.txt") != 0) {
    write_standard_error("check.sh: check-faults.txt and failed.txt cannot be written here\n");
    return 2;
  }
  read_attempts(note_attempt, nullptr);
  for (uint64_t first = 0; first < n;) {
    const Text shard = shard_of(run_cells().name(cell_at(first)));
    uint64_t end = first + 1;
    while (end < n && shard_of(run_cells().name(cell_at(end))) == shard) ++end;
    if (end - first > max_shard_cells) {
      write_standard_error(concatenate("check.sh: the shard ", shard, " holds more cells than one check takes\n"));
      return 2;
    }
    check_shard(shard, first, end, partial);
    first = end;
  }
  Output out;
  out.use(platform().standard_output());
  put_summary(out, partial, n, total);
  const ErrorNumber written = out.finish();
  const ErrorNumber faults_written = faults_file.finish();
  const ErrorNumber failed_written = failed_file.finish();
  if (written != 0 || faults_written != 0 || failed_written != 0) {
    write_standard_error("check.sh: writing the check's figures failed\n");
    return 2;
  }
  return tally.faults > 0 ? 1 : 0;
}

}  // namespace core
