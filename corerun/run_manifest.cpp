#include "corerun/run_manifest.h"

#include "common/platform.h"
#include "corerun/decimal.h"
#include "corerun/run_cells.h"
#include "corerun/run_files.h"
#include "corerun/run_system.h"

namespace core {
namespace {

constexpr const char* manifest_file = "run.txt";
constexpr Text generator = "voronoi1";
// The most cells and the largest shard that gen.sh makes.
constexpr uint64_t most_cells = 1000000, largest_shard = 2000;

// Counts here are at most a million: they fit any unsigned long.
void append_count(LineText& text, uint64_t count) {
  char digits[24];
  append(text, Text(digits, static_cast<size_t>(put_decimal(static_cast<unsigned long>(count), digits))));
}

// One line on standard output.
bool say(Text line) {
  Output out;
  out.use(platform().standard_output());
  out.put(line);
  return out.finish() == 0;
}

bool fits(const RunManifest& run) {
  uint64_t seed = 0;
  return run.cells >= 1 && run.cells <= most_cells && run.per_shard >= 1 &&
         run.per_shard <= largest_shard && read_count(run.seed, &seed);
}

// The manifest's lines, in their order.
LineText manifest_line(const RunManifest& run, int line) {
  LineText text;
  switch (line) {
    case 0:
      text = concatenate("run ", run_id(run));
      break;
    case 1:
      text = concatenate("generator gen.sh ", generator, ": N points of the unit cube from SEED, their Voronoi cells");
      break;
    case 2:
      text = concatenate("cells ");
      append_count(text, run.cells);
      break;
    case 3:
      text = concatenate("seed ", run.seed);
      break;
    default:
      text = concatenate("cells-per-shard ");
      append_count(text, run.per_shard);
      break;
  }
  return text;
}
constexpr int manifest_lines = 5;

// The value after `key` and one blank on `line`, or false.
bool value_of(Text line, Text key, Text* value) {
  if (line.size() <= key.size() + 1 || !(line.substr(0, key.size()) == key) || line[key.size()] != ' ') {
    return false;
  }
  *value = line.substr(key.size() + 1);
  return true;
}

// The run as the arguments N SEED SIZE give it, or false.
bool run_of(Span<const char* const> words, RunManifest* run) {
  if (words.size() != 3 || !read_count(words[0], &run->cells) || !read_count(words[2], &run->per_shard)) {
    return false;
  }
  store(Text(words[1]), run->seed);
  return fits(*run) && run->seed.view() == Text(words[1]);
}

bool same_run(const RunManifest& a, const RunManifest& b) {
  return a.cells == b.cells && a.per_shard == b.per_shard && a.seed.view() == b.seed.view();
}

// The name gen.sh gives the cell at line `at` of a run in shards of `size`.
LineText cell_name(uint64_t at, uint64_t size) {
  LineText name = concatenate("s");
  const uint64_t shard = at / size;
  if (shard < 100) append(name, shard < 10 ? "00" : "0");
  append_count(name, shard);
  append(name, "/c");
  for (uint64_t bound = 100000; bound > 1 && at < bound; bound /= 10) append(name, "0");
  append_count(name, at);
  return name;
}

// A directory of an earlier gen.sh, without a manifest: is its run that
// one? Its cells.txt must list that run's cells, and its first shard's
// list file name that seed.
bool earlier_run_is(const RunManifest& run, LineText* seed) {
  store("unknown", *seed);
  {
    LineSource first;
    SourceCloser closer(first);
    Text line;
    bool ended;
    if (first.open("s000/cells.lst") == 0 && first.next(&line, &ended)) {
      if (!line.empty() && line[line.size() - 1] == '\r') line = line.substr(0, line.size() - 1);
      Text value;
      if (value_of(line, "cells of run", &value)) store(value, *seed);
    }
  }
  LineSource source;
  SourceCloser closer(source);
  if (source.open("cells.txt") != 0) return false;
  Text line;
  bool ended;
  uint64_t at = 0;
  while (source.next(&line, &ended) && ended) {
    if (at >= run.cells || !(line == cell_name(at, run.per_shard).view())) return false;
    ++at;
  }
  return source.error() == 0 && at == run.cells && seed->view() == run.seed.view();
}

// Does the manifest as read agree with a cells.txt of `lines` lines (none
// agrees with any)? When not, a line on standard error, after `who`.
bool agrees(Text who, ManifestRead read, const RunManifest& run, uint64_t lines) {
  if (read == ManifestRead::damaged) {
    write_standard_error(concatenate(who, ": run.txt is damaged: gen.sh --force N SEED makes the run again\n"));
    return false;
  }
  if (read == ManifestRead::none || lines == run.cells) return true;
  LineText said = concatenate(who, ": cells.txt lists ");
  append_count(said, lines);
  append(said, " cells, and the run (run.txt) has ");
  append_count(said, run.cells);
  append(said, ": cells.txt is damaged; gen.sh with the same N and SEED writes it again\n");
  write_standard_error(said);
  return false;
}

// The run of this directory with cells.txt agreeing (when it can be
// read), or damaged, with a line on standard error that says what is wrong.
ManifestRead checked_run(Text who, RunManifest* run) {
  const ManifestRead read = read_manifest(run);
  uint64_t lines = run->cells;
  if (read == ManifestRead::read && !count_cells(&lines)) lines = run->cells;
  return agrees(who, read, *run, lines) ? read : ManifestRead::damaged;
}

// "N cells, seed SEED", and for a run of a manifest ", SIZE a shard: run
// ID": one line.
void put_description(uint64_t cells, Text seed, const RunManifest* run) {
  LineText said;
  append_count(said, cells);
  append(said, " cells, seed ");
  append(said, seed);
  if (run != nullptr) {
    append(said, ", ");
    append_count(said, run->per_shard);
    append(said, " a shard: run ");
    append(said, run_id(*run));
  }
  append(said, "\n");
  say(said);
}

int is_run(const RunManifest& wanted) {
  RunManifest held;
  const ManifestRead read = checked_run("corerun run", &held);
  if (read == ManifestRead::damaged) return 2;
  if (read == ManifestRead::read) {
    if (same_run(held, wanted)) return 0;
    put_description(held.cells, held.seed, &held);
    return 1;
  }
  if (!file_is_there("cells.txt")) return 0;
  LineText seed;
  if (earlier_run_is(wanted, &seed)) return 0;
  uint64_t lines = 0;
  count_cells(&lines);
  put_description(lines, seed, nullptr);
  return 1;
}

int expect_run(Text id) {
  RunManifest held;
  const ManifestRead read = checked_run("corerun run", &held);
  if (read == ManifestRead::damaged) return 2;
  if (read == ManifestRead::read && run_id(held).view() == id) return 0;
  write_standard_error(concatenate("corerun run: this run directory holds ",
                                   read == ManifestRead::read ? Text("run ") : Text("no run.txt"),
                                   read == ManifestRead::read ? Text(run_id(held)) : Text(""),
                                   " now, not run ", id, "\n"));
  return 1;
}

}  // namespace

uint32_t manifest_bytes(const RunManifest& run, char (&out)[1024]) {
  uint32_t size = 0;
  for (int line = 0; line < manifest_lines; ++line) {
    const LineText text = manifest_line(run, line);
    for (int i = 0; i < text.length; ++i) out[size++] = text.chars[i];
    out[size++] = '\n';
  }
  return size;
}

LineText run_id(const RunManifest& run) {
  LineText id = concatenate(generator, "-n");
  append_count(id, run.cells);
  append(id, "-seed");
  append(id, run.seed);
  append(id, "-shard");
  append_count(id, run.per_shard);
  return id;
}

ManifestRead read_manifest(RunManifest* run) {
  LineSource source;
  SourceCloser closer(source);
  if (source.open(manifest_file) != 0) return file_is_there(manifest_file) ? ManifestRead::damaged : ManifestRead::none;
  Text lines[manifest_lines];
  LineText kept[manifest_lines];
  int count = 0;
  Text line;
  bool ended;
  while (source.next(&line, &ended)) {
    if (!ended || count == manifest_lines) return ManifestRead::damaged;
    store(line, kept[count]);
    if (kept[count].view().size() != line.size()) return ManifestRead::damaged;
    lines[count] = kept[count].view();
    ++count;
  }
  if (source.error() != 0 || count != manifest_lines) return ManifestRead::damaged;
  Text cells, seed, per_shard;
  if (!value_of(lines[2], "cells", &cells) || !value_of(lines[3], "seed", &seed) ||
      !value_of(lines[4], "cells-per-shard", &per_shard) || !read_count(cells, &run->cells) ||
      !read_count(per_shard, &run->per_shard)) {
    return ManifestRead::damaged;
  }
  store(seed, run->seed);
  if (!fits(*run) || !(run->seed.view() == seed)) return ManifestRead::damaged;
  // Every line as the run's own manifest writes it: an id that is not its
  // parameters' is a damaged file, not another run.
  for (int at = 0; at < manifest_lines; ++at) {
    if (!(lines[at] == manifest_line(*run, at).view())) return ManifestRead::damaged;
  }
  return ManifestRead::read;
}

bool manifest_agrees(Text who, uint64_t lines) {
  RunManifest run;
  return agrees(who, read_manifest(&run), run, lines);
}

bool write_manifest(const char* path, const RunManifest& run) {
  char bytes[1024];
  return write_whole_file(path, Text(bytes, manifest_bytes(run, bytes)));
}

int run_run(Span<const char* const> arguments) {
  const Text usage = "usage: corerun run [--is N SEED SIZE | --expect ID | --write N SEED SIZE]\n";
  RunManifest run;
  if (arguments.empty()) {
    const ManifestRead read = checked_run("corerun run", &run);
    if (read != ManifestRead::read) return read == ManifestRead::none ? 1 : 2;
    LineText said = concatenate(run_id(run), " ");
    append_count(said, run.cells);
    append(said, " ");
    append(said, run.seed);
    append(said, " ");
    append_count(said, run.per_shard);
    append(said, "\n");
    return say(said) ? 0 : 2;
  }
  const Text option = arguments[0];
  const Span<const char* const> rest(arguments.data() + 1, arguments.size() - 1);
  if (option == Text("--expect") && rest.size() == 1) return expect_run(rest[0]);
  if (!run_of(rest, &run)) {
    write_standard_error(usage);
    return 2;
  }
  if (option == Text("--is")) return is_run(run);
  if (!(option == Text("--write"))) {
    write_standard_error(usage);
    return 2;
  }
  RunManifest held;
  const ManifestRead read = read_manifest(&held);
  if (read == ManifestRead::read && !same_run(held, run)) {
    write_standard_error(concatenate("corerun run: run.txt is of another run (", run_id(held),
                                     "): nothing written\n"));
    return 1;
  }
  if (!write_manifest(manifest_file, run)) {
    write_standard_error("corerun run: run.txt cannot be written\n");
    return 2;
  }
  return 0;
}

}  // namespace core
