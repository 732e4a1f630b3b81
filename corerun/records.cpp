#include "corerun/records.h"

#include "common/bounded_text.h"
#include "common/platform.h"
#include "corerun/list_record.h"
#include "corerun/run_files.h"
#include "corerun/run_system.h"

namespace core {
namespace {

enum class Shape { cells, count, table, torn };

struct Reading {
  Shape shape = Shape::cells;
  Output out;
  uint64_t count = 0;
  bool failed = false;
};

// The records of one shard's list file, as `reading` wants them. A shard
// without a list file has none.
void read_shard(Text shard, Reading& reading) {
  const LineText list = concatenate(shard, "/cells.ass", Text("\0", 1));
  LineSource source;
  SourceCloser closer(source);
  if (source.open(list.chars) != 0) return;
  Text line;
  bool ended;
  bool torn = false;
  while (source.next(&line, &ended)) {
    const ListLine read = read_list_line(line, ended);
    torn |= read.kind == ListLineKind::fragment;
    if (read.kind != ListLineKind::record || reading.shape == Shape::torn) continue;
    ++reading.count;
    if (reading.shape == Shape::count) continue;
    reading.out.put(shard);
    reading.out.put_char(reading.shape == Shape::table ? ',' : '/');
    reading.out.put(read.cell);
    if (reading.shape == Shape::table) {
      reading.out.put_char(',');
      reading.out.put(read.vertices);
      reading.out.put_char(',');
      reading.out.put(read.volume);
    }
    reading.out.put_char('\n');
  }
  if (torn && reading.shape == Shape::torn) {
    reading.out.put(shard);
    reading.out.put_char('\n');
  }
  if (source.error() != 0) {
    write_standard_error(concatenate("corerun: ", Text(list.chars, list.length - 1u),
                                     " cannot be read\n"));
    reading.failed = true;
  }
}

// Every shard that cells.txt names, each once, in its order.
bool read_every_shard(Reading& reading) {
  LineSource cells;
  SourceCloser closer(cells);
  if (cells.open("cells.txt") != 0) {
    write_standard_error("corerun: no cells.txt here: not a run directory of gen.sh\n");
    return false;
  }
  ShortText last;
  bool any = false;
  Text line;
  bool ended;
  while (cells.next(&line, &ended)) {
    if (!ended) break;
    const size_t slash = line.find('/');
    if (slash == Text::npos) continue;
    const Text shard = line.substr(0, slash);
    if (any && shard == last.view()) continue;
    store(shard, last);
    any = true;
    read_shard(shard, reading);
  }
  return true;
}

// The shards named on standard input, one a line.
void read_named_shards(Reading& reading) {
  LineSource names;
  names.use(platform().standard_input());
  Text line;
  bool ended;
  while (names.next(&line, &ended)) {
    if (!line.empty() && line.size() <= 200) read_shard(line, reading);
  }
}

int read_shards(Span<const char* const> arguments, Shape shape) {
  Reading reading;
  reading.shape = shape;
  reading.out.use(platform().standard_output());
  if (shape == Shape::table) reading.out.put("shard,cell,vertices,volume\n");
  size_t first = 0;
  if (shape == Shape::count) first = 1;
  bool read = true;
  if (arguments.size() == first) {
    read = read_every_shard(reading);
  } else if (arguments.size() == first + 1 && Text(arguments[first]) == Text("-")) {
    read_named_shards(reading);
  } else {
    for (size_t i = first; i < arguments.size(); ++i) read_shard(arguments[i], reading);
  }
  if (shape == Shape::count) {
    reading.out.put_number(reading.count);
    reading.out.put_char('\n');
  }
  if (reading.out.finish() != 0) {
    write_standard_error("corerun: writing the records failed\n");
    return 2;
  }
  return read && !reading.failed ? 0 : 2;
}

}  // namespace

int run_recorded(Span<const char* const> arguments) {
  const bool count = !arguments.empty() && Text(arguments[0]) == Text("--count");
  return read_shards(arguments, count ? Shape::count : Shape::cells);
}

int run_records(Span<const char* const> arguments) { return read_shards(arguments, Shape::table); }

int run_torn(Span<const char* const> arguments) { return read_shards(arguments, Shape::torn); }

}  // namespace core
