#include "corerun/chunk_cells.h"

#include <stdint.h>

#include "common/bounded_text.h"
#include "common/platform.h"
#include "common/program.h"
#include "corerun/cell_lines.h"
#include "corerun/chunk_claim.h"
#include "corerun/decimal.h"
#include "corerun/pack_files.h"
#include "corerun/run_files.h"
#include "corerun/run_system.h"
#include "corerun/run_text.h"

namespace core {
namespace {

constexpr int group_capacity = pack_capacity;

struct Options {
  const char* cell_log = nullptr;
  Text stem, host, label, worker;
  const char* directory = nullptr;  // the worker's scratch directory
  const char* result = nullptr;     // where the worker's count goes
  const char* claim = nullptr;
  Text token;
  bool one = false;                 // a single cell: its pack is named after it
  int first_group = group_capacity; // the size of the worker's first group
  const char* plan = nullptr;
};

enum Tool { tool_corebat, tool_corelist, tool_qhalf, tool_qhull, tool_count };
constexpr const char* tool_names[tool_count] = {"corebat", "corelist", "qhalf", "qhull"};

struct Pending {
  LineText cell;
  ShortText vertices;
  ShortText volume;
  int64_t start = 0;
  int64_t took = 0;
};

struct Group {
  LineText shard;
  LineText cells[group_capacity];
  int count = 0;
};

enum class Phase { idle, run, list };

// The worker's whole state: one worker a process.
Options options;
Path tools[tool_count];
CellPrograms programs;
Handle cell_log;
int recorded;
int last_code;
LineText broken;     // what failed in this worker's scratch; empty while none has
Pending pending[group_capacity];
int waiting;
int first_waiting;   // the first of them not yet recorded or logged
int packs;
Group group;
Phase phase;
LineText current_path;  // SHARD/CELL of the cell under way
int64_t current_start;
int64_t current_took;   // -1: the time until its end
Path part;              // a pack being written, removed at a stop
LineSource plan;

void say(Text first, Text second = Text(), Text third = Text()) {
  MessageLine line;
  line.put(options.label);
  line.put(": ");
  line.put(first);
  line.put(second);
  line.put(third);
  line.put("\n");
  write_standard_error(line.view());
}

Text cell_of(Text path) {
  size_t at = path.size();
  while (at > 0 && path[at - 1] != '/') --at;
  return path.substr(at);
}

// Runs a program to its end: its exit code. A stop signal meanwhile is
// noted and waited through: corebat and corelist end on their own, and
// corelist is never cut off in the middle of its record.
int run_to_end(const ProgramStart& start) {
  if (start.path == nullptr || start.path[0] == '\0') return 127;
  long process = 0;
  if (start_program_process(start, &process) != 0) return 126;
  int code = 0;
  while (!wait_process(process, &code)) {
  }
  return code;
}

// ---- the cell log and the ends of cells

void ended(int code, Text reason, bool with_messages = false) {
  const int64_t now = clock_centiseconds();
  MessageLine line;
  line.put_field(current_path);
  line.put("\t");
  line.put_field(options.host);
  line.put("\t");
  line.put_centi(current_start);
  line.put("\t");
  line.put_centi(current_took >= 0 ? current_took : now - current_start);
  line.put("\t");
  line.put_number(code);
  line.put("\t");
  line.put_field(reason);
  line.put("\n");
  // A cell log that cannot be written leaves the attempt untold; the
  // record and the pack are what count.
  write_whole(cell_log, line.view());
  current_took = -1;
  last_code = code;
  phase = Phase::idle;
  if (code == 0) {
    ++recorded;
    return;
  }
  MessageLine first;
  first.put_field(reason);
  say(current_path, ": ", first.view());
  if (with_messages) write_cell_messages(options.directory, cell_of(current_path));
}

void put_pending(const Pending& cell) {
  Path path;
  set_path(path, group.shard, "/", cell.cell);
  store(path.view(), current_path);
  current_start = cell.start;
  current_took = cell.took;
}

// The cells computed and waiting for their record, which they will not
// get: each logged as stopped, with `reason`.
void drop_pending(Text reason) {
  for (; first_waiting < waiting; ++first_waiting) {
    put_pending(pending[first_waiting]);
    ended(cell_stopped, reason);
  }
  waiting = first_waiting = 0;
}

[[noreturn]] void finish(int code) {
  Output result;
  if (options.result != nullptr && result.create(options.result) == 0) {
    result.put_number(static_cast<uint64_t>(recorded));
    result.put(" ");
    result.put_number(static_cast<uint64_t>(code));
    result.put("\n");
    result.finish();
  }
  end_program(static_cast<uint8_t>(code));
}

// HUP, INT or TERM: the cell under way says where it was stopped, and the
// cells waiting for their record have none.
[[noreturn]] void stopped() {
  if (part.length > 0) remove_file(part.c_str());
  if (phase == Phase::run) ended(cell_stopped, "stopped by a signal, not recorded");
  drop_pending("stopped by a signal, not recorded");
  finish(cell_stopped);
}

void check_stop() {
  if (stop_signal() != 0) stopped();
}

// ---- the claim

// The claim's first line into `*holder`; whether it is this run's token.
bool claim_mine(LineText* holder) {
  if (options.claim == nullptr) return true;
  bool read = false;
  *holder = claim_holder(options.claim, &read);
  return read && holder->view() == options.token;
}

// The claim names another run now, which goes on with the chunk from the
// records: this worker records no more. A pack none of whose cells it
// recorded goes, so that no results of this run stand newer than that
// run's.
[[noreturn]] void claim_lost(LineText holder, const char* pack, int recorded_before) {
  if (holder.empty()) store("nobody (it is gone)", holder);
  MessageLine line;
  line.put("the claim ");
  line.put(options.claim);
  line.put(" names ");
  line.put(holder);
  line.put(" now: worker ");
  line.put(options.worker);
  line.put(" records no more");
  say(line.view());
  if (pack != nullptr && recorded == recorded_before) remove_file(pack);
  const LineText reason = concatenate("stopped: the claim passed to ", holder, "; not recorded");
  if (phase == Phase::list) ended(cell_stopped, reason);
  drop_pending(reason);
  finish(1);
}

void check_claim(const char* pack, int recorded_before) {
  LineText holder;
  if (!claim_mine(&holder)) claim_lost(holder, pack, recorded_before);
}

// ---- the scratch

void scratch_failed(Text what) {
  if (!broken.empty()) return;
  store(what, broken);
  MessageLine line;
  line.put(options.label);
  line.put(": worker ");
  line.put(options.worker);
  line.put(" on ");
  line.put(options.host);
  line.put(": ");
  line.put(what);
  line.put("; it takes no more cells\n");
  write_standard_error(line.view());
}

void remove_name(void* directory, Text name) {
  Path path;
  set_path(path, static_cast<const char*>(directory), "/", name);
  if (path.length > 0) remove_file(path.c_str());
}

void clear_scratch() { list_directory(options.directory, remove_name, const_cast<char*>(options.directory)); }

void unpack_group() {
  Path inputs;
  set_path(inputs, group.shard, "/inputs.tar");
  const LineText* cells[group_capacity];
  for (int i = 0; i < group.count; ++i) cells[i] = &group.cells[i];
  Unpacked done;
  unpack_inputs(inputs.c_str(), options.directory, cells, group.count, &done);
  if (done.write_error != 0) {
    // A file that cannot be made here is the scratch's failure, never the
    // cell's.
    MessageLine what;
    what.put("the input files could not be unpacked into ");
    what.put(options.directory);
    what.put(": ");
    what.put(cell_of(done.unwritten.view()));
    what.put(": ");
    what.put(failure_words(done.write_error));
    scratch_failed(what.view());
    return;
  }
  if (done.missing == 0) return;
  MessageLine line;
  line.put(group.shard);
  line.put("/inputs.tar: not every input file of its next ");
  line.put_number(group.count);
  line.put(" cells: ");
  if (done.read_error != 0) {
    line.put(failure_words(done.read_error));
  } else {
    line.put_number(done.missing);
    line.put(" not found in it");
  }
  say(line.view());
}

void run_cell(Text cell) {
  current_start = clock_centiseconds();
  current_took = -1;
  set_path(part, "");
  {
    Path path;
    set_path(path, group.shard, "/", cell);
    store(path.view(), current_path);
  }
  phase = Phase::run;
  if (!broken.empty()) {
    ended(cell_scratch_failed,
          concatenate("not run: the scratch of this worker on ", options.host, " failed (", broken, ")"));
    return;
  }
  // Stopping before the time limit: the cells not begun stay without a
  // line, as cells a stop kept from starting always are.
  if (drain_asked()) {
    phase = Phase::idle;
    return;
  }

  Path core;
  set_path(core, cell, ".cor");
  const char* words[] = {"corebat", core.c_str(), nullptr};
  ProgramStart start;
  start.path = tools[tool_corebat].c_str();
  start.arguments = words;
  start.directory = options.directory;
  const int status = run_to_end(start);
  check_stop();
  if (status != 0) {
    MessageLine reason;
    reason.put("corebat: exit code ");
    reason.put_number(status);
    ended(status, reason.view());
    return;
  }
  CellLines told;
  run_cell_lines(options.directory, cell, programs, &told);
  check_stop();
  if (told.code == cell_scratch_failed) {
    scratch_failed(told.scratch_fault);
    ended(cell_scratch_failed,
          concatenate("scratch: its results could not be written on ", options.host, "; not recorded"));
    return;
  }
  if (told.code != 0) {
    ended(told.code, told.reason, told.with_messages);
    return;
  }
  Pending& entry = pending[waiting++];
  store(cell, entry.cell);
  entry.vertices = told.vertices;
  entry.volume = told.volume;
  entry.start = current_start;
  entry.took = clock_centiseconds() - current_start;
  phase = Phase::idle;
}

// ---- packs and records

bool has_list_file(Text shard) {
  Path path;
  set_path(path, shard, "/cells.ass");
  Handle handle = 0;
  if (path.length == 0 || platform().open_read(path.c_str(), &handle) != 0) return false;
  char byte = 0;
  uint32_t got = 0;
  platform().read(handle, &byte, 1, &got);
  platform().close(handle);
  return got == 1;
}

// The cells waiting for their record: their results into the shard in one
// result pack, written beside its name and renamed into place, so that it
// is whole or absent; then each cell's record.
void record_pending() {
  if (waiting == 0) return;
  LineText pack_name;
  if (options.one) {
    pack_name = concatenate("results-", options.stem, "-", pending[0].cell, ".tar");
  } else {
    ++packs;
    MessageLine name;
    name.put("results-");
    name.put(options.stem);
    name.put("-");
    name.put(options.worker);
    name.put(".");
    name.put_number(packs);
    name.put(".tar");
    store(name.view(), pack_name);
  }
  check_claim(nullptr, recorded);
  Path pack;
  set_path(pack, group.shard, "/", pack_name);
  set_path(part, group.shard, "/", pack_name, ".part");
  const LineText* cells[group_capacity];
  for (int i = 0; i < waiting; ++i) cells[i] = &pending[i].cell;
  ErrorNumber error = part.length == 0 ? error_no_such_path
                                       : write_result_pack(part.c_str(), options.directory, cells, waiting,
                                                           clock_centiseconds() / 100);
  check_stop();
  if (error == 0) error = platform().move_over(part.c_str(), pack.c_str());
  if (error != 0) remove_file(part.c_str());
  set_path(part, "");
  const int recorded_before = recorded;
  for (first_waiting = 0; first_waiting < waiting;) {
    const Pending& cell = pending[first_waiting++];
    put_pending(cell);
    if (error != 0) {
      MessageLine reason;
      reason.put("results missing or incomplete: their pack ");
      reason.put(group.shard);
      reason.put("/");
      reason.put(pack_name);
      reason.put(" could not be written (");
      reason.put(failure_words(error));
      reason.put(")");
      ended(cell_incomplete, reason.view());
      continue;
    }
    phase = Phase::list;
    check_stop();
    check_claim(pack.c_str(), recorded_before);
    char cell_word[256], vertex_word[65], volume_word[65];
    put_c_string(cell.cell, cell_word);
    put_c_string(cell.vertices, vertex_word);
    put_c_string(cell.volume, volume_word);
    const char* words[] = {"corelist", "cells.lst", cell_word, vertex_word, volume_word, nullptr};
    Path shard;
    set_path(shard, group.shard);
    ProgramStart start;
    start.path = tools[tool_corelist].c_str();
    start.arguments = words;
    start.directory = shard.c_str();
    const int status = run_to_end(start);
    const bool listed = status == 0 && has_list_file(group.shard);
    if (stop_signal() != 0) {
      // corelist ran to its end: the cell has its record or has none.
      ended(cell_stopped, listed ? "stopped by a signal after its record" : "stopped by a signal, not recorded");
      if (listed) ++recorded;
      stopped();
    }
    if (status != 0) {
      MessageLine reason;
      reason.put("corelist: exit code ");
      reason.put_number(status);
      ended(status, reason.view());
    } else if (!listed) {
      MessageLine reason;
      reason.put("corelist (");
      reason.put(tools[tool_corelist].view());
      reason.put(") ended with exit code 0 but wrote no list file ");
      reason.put(group.shard);
      reason.put("/cells.ass");
      ended(cell_no_list_file, reason.view());
    } else {
      ended(0, "recorded");
    }
  }
  waiting = first_waiting = 0;
  phase = Phase::idle;
}

// ---- the plan

void run_group() {
  if (group.count == 0) return;
  check_claim(nullptr, recorded);
  clear_scratch();
  if (broken.empty() && !drain_asked()) unpack_group();
  for (int i = 0; i < group.count; ++i) {
    check_stop();
    run_cell(group.cells[i]);
  }
  record_pending();
  group.count = 0;
}

// The plan's lines, SHARD/CELL each, in groups.
void run_plan() {
  Text line;
  bool ended_line = false;
  int limit = options.first_group;
  while (plan.next(&line, &ended_line)) {
    size_t slash = line.size();
    while (slash > 0 && line[slash - 1] != '/') --slash;
    const Text shard = slash > 1 ? line.substr(0, slash - 1) : Text();
    const Text cell = line.substr(slash);
    if (shard.empty() || cell.empty() || line.size() > 255) {
      store(line, current_path);
      current_start = clock_centiseconds();
      current_took = 0;
      ended(cell_bad_input, "not a SHARD/CELL line");
      continue;
    }
    if (group.count == limit || !(group.shard.view() == shard)) {
      if (group.count > 0) limit = group_capacity;
      run_group();
      store(shard, group.shard);
    }
    store(cell, group.cells[group.count++]);
  }
  run_group();
}

bool parse(Span<const char* const> arguments) {
  size_t at = 0;
  const auto value = [&](const char** into) {
    if (at + 1 >= arguments.size()) return false;
    *into = arguments[++at];
    return true;
  };
  const char* text = nullptr;
  for (; at < arguments.size(); ++at) {
    const Text word = arguments[at];
    if (word == Text("--one")) {
      options.one = true;
      continue;
    }
    if (word == Text("--first-group")) {
      uint64_t size = 0;
      if (!value(&text) || !read_count(text, &size) || size < 1 || size > group_capacity) return false;
      options.first_group = static_cast<int>(size);
      continue;
    }
    if (word == Text("--claim")) {
      if (!value(&options.claim) || !value(&text)) return false;
      options.token = text;
      continue;
    }
    const char** into = word == Text("--log")      ? &options.cell_log
                        : word == Text("--dir")    ? &options.directory
                        : word == Text("--result") ? &options.result
                                                   : nullptr;
    if (into != nullptr) {
      if (!value(into)) return false;
      continue;
    }
    Text* named = word == Text("--stem")     ? &options.stem
                  : word == Text("--host")   ? &options.host
                  : word == Text("--label")  ? &options.label
                  : word == Text("--worker") ? &options.worker
                                             : nullptr;
    if (named == nullptr) break;
    if (!value(&text)) return false;
    *named = text;
  }
  if (at + 1 != arguments.size()) return false;
  options.plan = arguments[at];
  if (options.label.empty()) options.label = "corerun cells";
  if (options.worker.empty()) options.worker = "1";
  return options.cell_log != nullptr && options.directory != nullptr && !options.stem.empty() &&
         !options.host.empty();
}

}  // namespace

int run_chunk_cells(Span<const char* const> arguments) {
  if (!parse(arguments)) {
    write_standard_error(
        "usage: corerun cells --log LOG --stem STEM --host HOST --dir DIR [--worker K] [--label NAME] "
        "[--result FILE] [--claim FILE TOKEN] [--first-group N] [--one] PLAN\n");
    return 2;
  }
  watch_signals();
  const ErrorNumber made = make_directory(options.directory);
  if (made != 0) {
    // No cell runs here: each is logged as the scratch's, naming the host.
    MessageLine what;
    what.put("its directory ");
    what.put(options.directory);
    what.put(" could not be made (");
    what.put(failure_words(made));
    what.put(")");
    scratch_failed(what.view());
  }
  if (open_for_adding(options.cell_log, &cell_log) != 0) {
    say("cannot add to the cell log ", options.cell_log);
    return 2;
  }
  if (plan.open(options.plan) != 0) {
    say("cannot read the plan ", options.plan);
    return 2;
  }
  // Each program found on PATH once; one that is not there fails each cell
  // that needs it, as a shell's "not found" (127).
  for (int tool = 0; tool < tool_count; ++tool) {
    if (!find_program(tool_names[tool], tools[tool].chars, Path::capacity)) tools[tool].chars[0] = '\0';
    size_t length = 0;
    while (tools[tool].chars[length] != '\0') ++length;
    tools[tool].length = length;
  }
  programs.qhalf = tools[tool_qhalf].c_str();
  programs.qhull = tools[tool_qhull].c_str();
  run_plan();
  plan.close();
  clear_scratch();
  finish(last_code);
}

}  // namespace core
