#include "corerun/chunk_cells.h"

#include <stdint.h>

#include "common/bounded_text.h"
#include "common/file_names.h"
#include "common/platform.h"
#include "common/program.h"
#include "corerun/batch_lines.h"
#include "corerun/cell_results.h"
#include "corerun/run_files.h"
#include "corerun/run_system.h"
#include "corerun/shard_packs.h"
#include "corerun/tar_reader.h"
#include "corerun/tar_writer.h"

namespace core {
namespace {

constexpr int group_capacity = 100;
// A cell's exit codes that the runner gives itself (the others are
// corebat's and corelist's own).
constexpr int code_bad_input = 2;
constexpr int code_line_failed = 3;
constexpr int code_incomplete = 4;
constexpr int code_no_list_file = 5;
constexpr int code_scratch = 7;
constexpr int code_stopped = 143;

// A path: long enough for any run directory; one too long for it is
// empty, so that nothing is opened under a name cut short.
struct Path {
  static constexpr size_t capacity = 1024;
  char chars[capacity];
  size_t length;

  const char* c_str() const { return chars; }
  Text view() const { return Text(chars, length); }
};

template <typename... Pieces>
void set_path(Path& path, const Pieces&... pieces) {
  path.length = 0;
  bool fits = true;
  const auto add = [&](Text piece) {
    if (path.length + piece.size() >= Path::capacity) fits = false;
    for (size_t i = 0; fits && i < piece.size(); ++i) path.chars[path.length++] = piece[i];
  };
  (add(Text(pieces)), ...);
  if (!fits) path.length = 0;
  path.chars[path.length] = '\0';
}

// A line of the cell log or of a message, built in place.
struct Line {
  char chars[8192];
  size_t length;

  void put(Text text) {
    for (const char c : text) {
      if (length < sizeof chars) chars[length++] = c;
    }
  }
  // A field of the cell log: its first line, a TAB in it as a blank.
  void put_field(Text text) {
    for (const char c : text) {
      if (c == '\n') break;
      if (length < sizeof chars) chars[length++] = c == '\t' ? ' ' : c;
    }
  }
  void put_number(int64_t number) {
    if (number < 0) {
      put("-");
      number = -number;
    }
    char digits[24];
    put(Text(digits, static_cast<size_t>(put_decimal(static_cast<unsigned long>(number), digits))));
  }
  // Hundredths of a second as seconds with two decimals.
  void put_centi(int64_t centi) {
    if (centi < 0) centi = 0;
    put_number(centi / 100);
    const char decimals[3] = {'.', static_cast<char>('0' + centi % 100 / 10),
                              static_cast<char>('0' + centi % 10)};
    put(Text(decimals, 3));
  }
  Text view() const { return Text(chars, length); }
};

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
LineSource reread;
char relay[65536];

Text failure_words(ErrorNumber error) {
  switch (error) {
    case error_medium_full: return "no space left";
    case error_access_denied: return "access denied";
    case error_write_protected: return "a read-only file system";
    case error_no_such_file:
    case error_no_such_path: return "no such file or directory";
    default: return "a failure of the system";
  }
}

void write_all(Handle handle, Text bytes) {
  while (!bytes.empty()) {
    uint32_t done = 0;
    if (platform().write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &done) != 0 ||
        done == 0) {
      return;
    }
    bytes.remove_prefix(done);
  }
}

// Writes all of `bytes`: the first failure, or 0.
ErrorNumber put_bytes(Handle handle, Text bytes) {
  while (!bytes.empty()) {
    uint32_t done = 0;
    const ErrorNumber error =
        platform().write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &done);
    if (error != 0) return error;
    if (done == 0) return error_medium_full;
    bytes.remove_prefix(done);
  }
  return 0;
}

void say(Text first, Text second = Text(), Text third = Text()) {
  Line line{};
  line.put(options.label);
  line.put(": ");
  line.put(first);
  line.put(second);
  line.put(third);
  line.put("\n");
  write_standard_error(line.view());
}

// `text` and a NUL into `out`, which holds one more byte than it can.
template <size_t N>
void put_c_string(Text text, char (&out)[N]) {
  size_t length = 0;
  for (; length < text.size() && length + 1 < N; ++length) out[length] = text[length];
  out[length] = '\0';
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

void ended(int code, Text reason, bool with_messages = false);

// The .log of the cell under way, its lines on standard error.
void show_messages(Text cell) {
  Path log;
  set_path(log, options.directory, "/", cell, ".log");
  if (reread.open(log.c_str()) != 0) return;
  SourceCloser closer(reread);
  Text text;
  bool ended_line = false;
  while (reread.next(&text, &ended_line)) {
    if (text.empty()) continue;
    Line line{};
    line.put("  ");
    line.put(text);
    line.put("\n");
    write_standard_error(line.view());
  }
}

void ended(int code, Text reason, bool with_messages) {
  const int64_t now = clock_centiseconds();
  Line line{};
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
  write_all(cell_log, line.view());
  current_took = -1;
  last_code = code;
  phase = Phase::idle;
  if (code == 0) {
    ++recorded;
    return;
  }
  Line first{};
  first.put_field(reason);
  say(current_path, ": ", first.view());
  if (with_messages) show_messages(cell_of(current_path));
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
    ended(code_stopped, reason);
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
  if (phase == Phase::run) ended(code_stopped, "stopped by a signal, not recorded");
  drop_pending("stopped by a signal, not recorded");
  finish(code_stopped);
}

void check_stop() {
  if (stop_signal() != 0) stopped();
}

// ---- the claim

// The claim's first line into `*holder`; whether it is this run's token.
bool claim_mine(LineText* holder) {
  if (options.claim == nullptr) return true;
  holder->length = 0;
  Handle handle = 0;
  if (platform().open_read(options.claim, &handle) != 0) return false;
  char bytes[256];
  uint32_t got = 0;
  platform().read(handle, bytes, sizeof bytes, &got);
  platform().close(handle);
  size_t length = 0;
  while (length < got && bytes[length] != '\n') ++length;
  store(Text(bytes, length), *holder);
  return holder->view() == options.token;
}

// The claim names another run now, which goes on with the chunk from the
// records: this worker records no more. A pack none of whose cells it
// recorded goes, so that no results of this run stand newer than that
// run's.
[[noreturn]] void claim_lost(LineText holder, const char* pack, int recorded_before) {
  if (holder.empty()) store("nobody (it is gone)", holder);
  Line line{};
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
  if (phase == Phase::list) ended(code_stopped, reason);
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
  Line line{};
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

// The input files of the group's cells out of the shard's inputs.tar.
class Unpacker final : public TarVisitor {
 public:
  void member_start(const TarMember& member) override {
    writing_ = false;
    if (!member.is_plain_file || failure_ != 0) return;
    Text name = member.name;
    const Text endings[2] = {".cor", ".h"};
    for (int kind = 0; kind < 2; ++kind) {
      const Text ending = endings[kind];
      if (name.size() <= ending.size() || !(name.substr(name.size() - ending.size()) == ending)) continue;
      const Text cell = name.substr(0, name.size() - ending.size());
      for (int i = 0; i < group.count; ++i) {
        if (found_[i][kind] || !(group.cells[i].view() == cell)) continue;
        set_path(path_, options.directory, "/", name);
        failure_ = path_.length == 0 ? error_no_such_path : platform().create(path_.c_str(), &handle_);
        if (failure_ != 0) return;
        writing_ = true;
        found_[i][kind] = true;
        return;
      }
    }
  }
  void member_bytes(Text bytes) override {
    if (writing_ && failure_ == 0) failure_ = put_bytes(handle_, bytes);
  }
  void member_end() override {
    if (!writing_) return;
    writing_ = false;
    const ErrorNumber closed = platform().close(handle_);
    if (failure_ == 0) failure_ = closed;
    // Found once whole: the reading goes on until the last one is.
    if (failure_ == 0) ++count_;
  }

  void reset() {
    for (auto& cell : found_) cell[0] = cell[1] = false;
    count_ = 0;
    failure_ = 0;
    writing_ = false;
  }
  bool all_found() const { return count_ == 2 * group.count; }
  int missing() const { return 2 * group.count - count_; }
  ErrorNumber failure() const { return failure_; }
  const Path& path() const { return path_; }

 private:
  bool found_[group_capacity][2] = {};
  int count_ = 0;
  ErrorNumber failure_ = 0;
  bool writing_ = false;
  Handle handle_ = 0;
  Path path_ = {};
};

Unpacker unpacker;

void unpack_inputs() {
  Path inputs;
  set_path(inputs, group.shard, "/inputs.tar");
  unpacker.reset();
  TarReader reader(unpacker);
  Handle handle = 0;
  ErrorNumber error = platform().open_read(inputs.c_str(), &handle);
  if (error == 0) {
    while (!unpacker.all_found() && unpacker.failure() == 0 && reader.state() == TarState::reading) {
      uint32_t got = 0;
      error = platform().read(handle, relay, sizeof relay, &got);
      if (error != 0 || got == 0) break;
      reader.feed(Text(relay, got));
    }
    platform().close(handle);
  }
  if (unpacker.failure() != 0) {
    // A file that cannot be made here is the scratch's failure, never the
    // cell's.
    Line what{};
    what.put("the input files could not be unpacked into ");
    what.put(options.directory);
    what.put(": ");
    what.put(cell_of(unpacker.path().view()));
    what.put(": ");
    what.put(failure_words(unpacker.failure()));
    scratch_failed(what.view());
    return;
  }
  if (unpacker.all_found()) return;
  Line line{};
  line.put(group.shard);
  line.put("/inputs.tar: not every input file of its next ");
  line.put_number(group.count);
  line.put(" cells: ");
  if (error != 0) {
    line.put(failure_words(error));
  } else {
    line.put_number(unpacker.missing());
    line.put(" not found in it");
  }
  say(line.view());
}

// ---- a cell's command lines

// What a cell's command lines tell as they run: the sizes of its results,
// its figures, and what could not be written.
struct CellFigures final : FigureSink {
  // Every member set here: an object with functions of its own is set up
  // before main unless all of it is known when the program is built.
  ShortText vertices_seen = {};
  ShortText volume_seen = {};
  bool checked_seen = false;
  uint64_t sizes[result_count] = {};
  Path unwritten = {};  // a result the scratch did not take

  void vertices(Text text) override { store(text, vertices_seen); }
  void volume(Text text) override { store(text, volume_seen); }
  void checked() override { checked_seen = true; }
};

CellFigures figures;

// qhull's messages into CELL.log as they come, but for the LFs at their
// end: the log ends in exactly one.
struct MessageLog {
  Handle handle = 0;
  bool open = false;
  ErrorNumber failure = 0;
  uint64_t held = 0;  // LFs not yet written
  ResultLines lines;

  void put(Text bytes) {
    lines.feed(bytes);
    for (size_t at = 0; at < bytes.size();) {
      if (bytes[at] == '\n') {
        ++held;
        ++at;
        continue;
      }
      while (held > 0 && failure == 0) {
        failure = put_bytes(handle, "\n");
        --held;
      }
      size_t run = at;
      while (run < bytes.size() && bytes[run] != '\n') ++run;
      if (failure == 0) failure = put_bytes(handle, bytes.substr(at, run - at));
      at = run;
    }
  }
};

MessageLog message_log;

CellResult result_named(Text cell, Text name, bool* is_result) {
  for (int kind = 0; kind < result_count; ++kind) {
    const Text ending = result_endings[kind];
    if (name.size() == cell.size() + ending.size() && name.substr(0, cell.size()) == cell &&
        name.substr(cell.size()) == ending) {
      *is_result = true;
      return static_cast<CellResult>(kind);
    }
  }
  *is_result = false;
  return result_count;
}

// Runs one command line: its programs joined by pipes, the first reading
// its input file, the last writing its output file through the runner
// (every write of it checked), their messages into the log. The exit code
// of its last program, as a shell gives it.
int run_line(const BatchLine& line, Text cell) {
  Handle output_file = no_handle;
  bool is_result = false;
  CellResult kind = result_count;
  ResultLines output_lines;
  ErrorNumber output_failure = 0;
  if (!line.output.empty()) {
    kind = result_named(cell, line.output, &is_result);
    Path path;
    set_path(path, options.directory, "/", line.output);
    output_failure = path.length == 0 ? error_no_such_path : platform().create(path.c_str(), &output_file);
    if (output_failure != 0) {
      output_file = no_handle;
      set_path(figures.unwritten, line.output);
    }
    if (is_result) {
      figures.sizes[kind] = 0;
      output_lines.start(kind, &figures);
    }
  }
  Handle messages_in = no_handle, messages_out = no_handle;
  Handle output_in = no_handle, output_out = no_handle;
  make_pipe(&messages_in, &messages_out);
  if (!line.output.empty()) make_pipe(&output_in, &output_out);

  long processes[BatchLine::max_commands] = {};
  int started = 0;
  Handle input = no_handle;
  bool input_missing = false;
  if (!line.input.empty()) {
    Path path;
    set_path(path, options.directory, "/", line.input);
    if (path.length == 0 || platform().open_read(path.c_str(), &input) != 0) {
      input = no_handle;
      input_missing = true;
    }
  }
  if (input_missing) {
    // As a shell says it: the line does not run.
    message_log.put(concatenate("corerun: cannot open ", line.input, ": no such file\n"));
  } else {
    for (int i = 0; i < line.count; ++i) {
      const BatchCommand& command = line.commands[i];
      const char* words[BatchCommand::max_words + 1] = {};
      char word_store[BatchCommand::max_words][256];
      for (int w = 0; w < command.count; ++w) {
        put_c_string(command.words[w], word_store[w]);
        words[w] = word_store[w];
      }
      Handle next_in = no_handle, this_out = no_handle;
      if (i + 1 < line.count) {
        make_pipe(&next_in, &this_out);
      } else {
        this_out = line.output.empty() ? messages_out : output_out;
      }
      ProgramStart start;
      start.path = tools[command.words[0] == Text("qhalf") ? tool_qhalf : tool_qhull].c_str();
      start.arguments = words;
      start.input = input;
      start.output = this_out;
      start.error = messages_out;
      start.directory = options.directory;
      long process = 0;
      if (start.path[0] == '\0') {
        message_log.put(concatenate("corerun: ", command.words[0], ": not found on PATH\n"));
      } else if (start_program_process(start, &process) == 0) {
        processes[started++] = process;
      }
      if (input != no_handle) platform().close(input);
      if (i + 1 < line.count) platform().close(this_out);
      input = next_in;
    }
    if (input != no_handle) platform().close(input);
  }
  platform().close(messages_out);
  if (output_out != no_handle) platform().close(output_out);

  // Both pipes to their ends. A stop signal ends the line's programs.
  Handle reading[2] = {messages_in, output_in};
  bool ended_programs = false;
  while (reading[0] != no_handle || reading[1] != no_handle) {
    if (stop_signal() != 0 && !ended_programs) {
      for (int i = 0; i < started; ++i) end_process(processes[i]);
      ended_programs = true;
    }
    bool ready[2] = {};
    if (!wait_readable(reading, ready, 2, 200)) continue;
    for (int r = 0; r < 2; ++r) {
      if (!ready[r]) continue;
      uint32_t got = 0;
      if (platform().read(reading[r], relay, sizeof relay, &got) != 0 || got == 0) {
        platform().close(reading[r]);
        reading[r] = no_handle;
        continue;
      }
      const Text bytes(relay, got);
      if (r == 0) {
        message_log.put(bytes);
        continue;
      }
      if (is_result) {
        figures.sizes[kind] += got;
        output_lines.feed(bytes);
      }
      if (output_failure == 0 && output_file != no_handle) {
        output_failure = put_bytes(output_file, bytes);
        if (output_failure != 0) set_path(figures.unwritten, line.output);
      }
    }
  }
  if (is_result) output_lines.end();
  if (output_file != no_handle) {
    const ErrorNumber closed = platform().close(output_file);
    if (output_failure == 0 && closed != 0) set_path(figures.unwritten, line.output);
  }
  int code = input_missing ? 1 : 127;
  for (int i = 0; i < started; ++i) {
    int status = 0;
    while (!wait_process(processes[i], &status)) {
      if (stop_signal() != 0 && !ended_programs) {
        for (int k = 0; k < started; ++k) end_process(processes[k]);
        ended_programs = true;
      }
    }
    if (i == started - 1 && started == line.count) code = status;
  }
  return code;
}

// The reason of a failed line: qhull's first message, else the last line
// of the messages.
LineText failure_reason(Text cell, int code) {
  Path log;
  set_path(log, options.directory, "/", cell, ".log");
  LineText last;
  if (reread.open(log.c_str()) == 0) {
    SourceCloser closer(reread);
    Text text;
    bool ended_line = false;
    while (reread.next(&text, &ended_line)) {
      if (text.empty()) continue;
      for (size_t i = 0; i + 6 <= text.size(); ++i) {
        const auto digit = [&](size_t at) { return text[at] >= '0' && text[at] <= '9'; };
        if (text[i] == 'Q' && text[i + 1] == 'H' && digit(i + 2) && digit(i + 3) && digit(i + 4) &&
            digit(i + 5)) {
          return concatenate("qhull: ", text);
        }
      }
      store(text, last);
    }
  }
  if (last.empty()) {
    Line line{};
    line.put("qhalf or qhull failed (exit code ");
    line.put_number(code);
    line.put(")");
    return concatenate(line.view());
  }
  return concatenate("qhalf or qhull failed: ", last);
}

// The batch file's command lines, read and checked before any runs.
struct BatchFile {
  static constexpr int max_lines = 8;
  char bytes[8192] = {};
  size_t size = 0;
  BatchLine lines[max_lines];
  int count = 0;
};

BatchFile batch;

// Reads the cell's batch file: 0, or the exit code of the cell with its
// reason in `*why`.
int read_batch_file(Text cell, LineText* why) {
  const LineText name = batch_file_name(cell);
  Path path;
  set_path(path, options.directory, "/", name);
  Handle handle = 0;
  batch.size = 0;
  batch.count = 0;
  if (path.length == 0 || platform().open_read(path.c_str(), &handle) != 0) {
    *why = concatenate("results missing or incomplete: no batch file ", name);
    return code_incomplete;
  }
  for (;;) {
    uint32_t got = 0;
    if (batch.size == sizeof batch.bytes ||
        platform().read(handle, batch.bytes + batch.size,
                        static_cast<uint32_t>(sizeof batch.bytes - batch.size), &got) != 0 ||
        got == 0) {
      break;
    }
    batch.size += got;
  }
  platform().close(handle);
  Text rest(batch.bytes, batch.size);
  int number = 0;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    if (end == Text::npos) end = rest.size();
    Text line = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    ++number;
    if (!line.empty() && line[line.size() - 1] == '\r') line = line.substr(0, line.size() - 1);
    if (line.empty() || is_remark(line)) continue;
    Text refusal;
    if (batch.count == BatchFile::max_lines ||
        !read_batch_line(line, &batch.lines[batch.count], &refusal)) {
      if (batch.count == BatchFile::max_lines) refusal = "more command lines than a cell runs";
      Line text{};
      text.put("results missing or incomplete: line ");
      text.put_number(number);
      text.put(" of ");
      text.put(name);
      text.put(" is not run (");
      text.put(refusal);
      text.put(")");
      store(text.view(), *why);
      return code_incomplete;
    }
    ++batch.count;
  }
  if (batch.count == 0) {
    *why = concatenate("core not found: corebat wrote its error content");
    return code_bad_input;
  }
  return 0;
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
    ended(code_scratch,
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
    Line reason{};
    reason.put("corebat: exit code ");
    reason.put_number(status);
    ended(status, reason.view());
    return;
  }
  LineText why;
  const int refused = read_batch_file(cell, &why);
  if (refused != 0) {
    ended(refused, why);
    return;
  }

  Path log;
  set_path(log, options.directory, "/", cell, ".log");
  figures = CellFigures();
  message_log.held = 0;
  message_log.failure = log.length == 0 ? error_no_such_path : platform().create(log.c_str(), &message_log.handle);
  message_log.open = message_log.failure == 0;
  message_log.lines.start(result_log, &figures);
  int code = 0;
  for (int i = 0; i < batch.count && code == 0; ++i) {
    code = run_line(batch.lines[i], cell);
    check_stop();
  }
  message_log.lines.end();
  if (message_log.failure == 0) message_log.failure = put_bytes(message_log.handle, "\n");
  if (message_log.open) {
    const ErrorNumber closed = platform().close(message_log.handle);
    if (message_log.failure == 0) message_log.failure = closed;
  }
  // Every result goes into the pack; one the scratch did not take is its
  // failure, and the cell is not recorded.
  if (message_log.failure != 0 || figures.unwritten.length > 0) {
    const Text what = message_log.failure != 0 ? Text(concatenate(cell, ".log")) : figures.unwritten.view();
    Line text{};
    text.put(what);
    text.put(" could not be written into ");
    text.put(options.directory);
    text.put(" (");
    text.put(failure_words(message_log.failure != 0 ? message_log.failure : error_medium_full));
    text.put(")");
    scratch_failed(text.view());
    ended(code_scratch, concatenate("scratch: its results could not be written on ", options.host,
                                    "; not recorded"));
    return;
  }
  if (code != 0) {
    ended(code_line_failed, failure_reason(cell, code), true);
    return;
  }
  if (figures.sizes[result_m] == 0 || figures.sizes[result_asc] == 0 || figures.vertices_seen.empty() ||
      figures.volume_seen.empty() || !figures.checked_seen) {
    ended(code_incomplete, "results missing or incomplete");
    return;
  }
  Pending& entry = pending[waiting++];
  store(cell, entry.cell);
  entry.vertices = figures.vertices_seen;
  entry.volume = figures.volume_seen;
  entry.start = current_start;
  entry.took = clock_centiseconds() - current_start;
  phase = Phase::idle;
}

// ---- packs and records

// Copies the result file `name` of the scratch into the pack: its
// header, its bytes and its padding.
ErrorNumber pack_member(Output& pack, Text name, int64_t now) {
  Path path;
  set_path(path, options.directory, "/", name);
  Handle handle = 0;
  ErrorNumber error = path.length == 0 ? error_no_such_path : platform().open_read(path.c_str(), &handle);
  if (error != 0) return error;
  int64_t size = 0;
  error = platform().seek(handle, 0, SeekFrom::end, &size);
  int64_t back = 0;
  if (error == 0) error = platform().seek(handle, 0, SeekFrom::start, &back);
  char header[tar_block];
  if (error == 0 && !make_tar_header(name, static_cast<uint64_t>(size), now, header)) error = error_general_failure;
  if (error == 0) {
    pack.put(Text(header, tar_block));
    int64_t left = size;
    while (left > 0) {
      uint32_t got = 0;
      error = platform().read(handle, relay, sizeof relay, &got);
      if (error != 0) break;
      if (got == 0) {
        error = error_read_fault;  // shorter than its size a moment ago
        break;
      }
      const uint32_t take = static_cast<int64_t>(got) > left ? static_cast<uint32_t>(left) : got;
      pack.put(Text(relay, take));
      left -= take;
    }
    static const char zeros[tar_block] = {};
    pack.put(Text(zeros, static_cast<size_t>(tar_padding(static_cast<uint64_t>(size)))));
  }
  platform().close(handle);
  return error;
}

ErrorNumber write_pack(const Path& into) {
  Output pack;
  ErrorNumber error = into.length == 0 ? error_no_such_path : pack.create(into.c_str());
  if (error != 0) return error;
  const int64_t now = clock_centiseconds() / 100;
  for (int i = 0; i < waiting && error == 0; ++i) {
    for (int kind = 0; kind < result_count && error == 0; ++kind) {
      error = pack_member(pack, concatenate(pending[i].cell, result_endings[kind]), now);
    }
  }
  static const char end[2 * tar_block] = {};
  pack.put(Text(end, sizeof end));
  const ErrorNumber finished = pack.finish();
  return error != 0 ? error : finished;
}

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
    Line name{};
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
  ErrorNumber error = write_pack(part);
  check_stop();
  if (error == 0) error = platform().move_over(part.c_str(), pack.c_str());
  if (error != 0) remove_file(part.c_str());
  set_path(part, "");
  const int recorded_before = recorded;
  for (first_waiting = 0; first_waiting < waiting;) {
    const Pending& cell = pending[first_waiting++];
    put_pending(cell);
    if (error != 0) {
      Line reason{};
      reason.put("results missing or incomplete: their pack ");
      reason.put(group.shard);
      reason.put("/");
      reason.put(pack_name);
      reason.put(" could not be written (");
      reason.put(failure_words(error));
      reason.put(")");
      ended(code_incomplete, reason.view());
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
      ended(code_stopped, listed ? "stopped by a signal after its record" : "stopped by a signal, not recorded");
      if (listed) ++recorded;
      stopped();
    }
    if (status != 0) {
      Line reason{};
      reason.put("corelist: exit code ");
      reason.put_number(status);
      ended(status, reason.view());
    } else if (!listed) {
      Line reason{};
      reason.put("corelist (");
      reason.put(tools[tool_corelist].view());
      reason.put(") ended with exit code 0 but wrote no list file ");
      reason.put(group.shard);
      reason.put("/cells.ass");
      ended(code_no_list_file, reason.view());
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
  if (broken.empty() && !drain_asked()) unpack_inputs();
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
      ended(code_bad_input, "not a SHARD/CELL line");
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
      if (!value(&text)) return false;
      int size = 0;
      for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || size > group_capacity) return false;
        size = size * 10 + (*c - '0');
      }
      if (size < 1 || size > group_capacity) return false;
      options.first_group = size;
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
  if (make_directory(options.directory) != 0) {
    say("cannot make the scratch directory ", options.directory);
    return 7;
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
  run_plan();
  plan.close();
  clear_scratch();
  finish(last_code);
}

}  // namespace core
