#include "corerun/cell_lines.h"

#include "common/file_names.h"
#include "common/platform.h"
#include "corerun/batch_lines.h"
#include "corerun/cell_results.h"
#include "corerun/run_files.h"
#include "corerun/run_system.h"
#include "corerun/run_text.h"
#include "corerun/shard_packs.h"

namespace core {
namespace {

// A stop signal, or USR1 before the time limit: either ends the running
// programs at once. A cell that hangs, or would take longer than the time
// left, must not hold back the record of the cells computed before it.
bool cut_short() { return stop_signal() != 0 || drain_asked(); }


// The cell under way: where it runs, and with which programs.
const char* directory;
const CellPrograms* programs;
char piece[65536];
LineSource reread;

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
        failure = write_whole(handle, "\n");
        --held;
      }
      size_t run = at;
      while (run < bytes.size() && bytes[run] != '\n') ++run;
      if (failure == 0) failure = write_whole(handle, bytes.substr(at, run - at));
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
    set_path(path, directory, "/", line.output);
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
    set_path(path, directory, "/", line.input);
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
      start.path = command.words[0] == Text("qhalf") ? programs->qhalf : programs->qhull;
      start.arguments = words;
      start.input = input;
      start.output = this_out;
      start.error = messages_out;
      start.directory = directory;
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
    if (cut_short() && !ended_programs) {
      for (int i = 0; i < started; ++i) end_process(processes[i]);
      ended_programs = true;
    }
    bool ready[2] = {};
    if (!wait_readable(reading, ready, 2, 200)) continue;
    for (int r = 0; r < 2; ++r) {
      if (!ready[r]) continue;
      uint32_t got = 0;
      if (platform().read(reading[r], piece, sizeof piece, &got) != 0 || got == 0) {
        platform().close(reading[r]);
        reading[r] = no_handle;
        continue;
      }
      const Text bytes(piece, got);
      if (r == 0) {
        message_log.put(bytes);
        continue;
      }
      if (is_result) {
        figures.sizes[kind] += got;
        output_lines.feed(bytes);
      }
      if (output_failure == 0 && output_file != no_handle) {
        output_failure = write_whole(output_file, bytes);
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
      if (cut_short() && !ended_programs) {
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
  set_path(log, directory, "/", cell, ".log");
  LineText last;
  if (reread.open(log.c_str()) == 0) {
    SourceCloser closer(reread);
    Text text;
    bool ended_line = false;
    while (reread.next(&text, &ended_line)) {
      if (text.empty()) continue;
      if (holds_qhull_message(text)) return concatenate("qhull: ", text);
      store(text, last);
    }
  }
  if (last.empty()) {
    MessageLine line;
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
  set_path(path, directory, "/", name);
  Handle handle = 0;
  batch.size = 0;
  batch.count = 0;
  if (path.length == 0 || platform().open_read(path.c_str(), &handle) != 0) {
    *why = concatenate("results missing or incomplete: no batch file ", name);
    return cell_incomplete;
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
      MessageLine text;
      text.put("results missing or incomplete: line ");
      text.put_number(number);
      text.put(" of ");
      text.put(name);
      text.put(" is not run (");
      text.put(refusal);
      text.put(")");
      store(text.view(), *why);
      return cell_incomplete;
    }
    ++batch.count;
  }
  if (batch.count == 0) {
    *why = concatenate("core not found: corebat wrote its error content");
    return cell_bad_input;
  }
  return 0;
}

}  // namespace

void run_cell_lines(const char* cell_directory, Text cell, const CellPrograms& cell_programs,
                    CellLines* told) {
  *told = CellLines();
  directory = cell_directory;
  programs = &cell_programs;
  LineText why;
  const int refused = read_batch_file(cell, &why);
  if (refused != 0) {
    told->code = refused;
    told->reason = why;
    return;
  }

  Path log;
  set_path(log, directory, "/", cell, ".log");
  figures = CellFigures();
  message_log.held = 0;
  message_log.failure =
      log.length == 0 ? error_no_such_path : platform().create(log.c_str(), &message_log.handle);
  message_log.open = message_log.failure == 0;
  message_log.lines.start(result_log, &figures);
  int code = 0;
  for (int i = 0; i < batch.count && code == 0 && !cut_short(); ++i) {
    code = run_line(batch.lines[i], cell);
  }
  message_log.lines.end();
  if (message_log.failure == 0) message_log.failure = write_whole(message_log.handle, "\n");
  if (message_log.open) {
    const ErrorNumber closed = platform().close(message_log.handle);
    if (message_log.failure == 0) message_log.failure = closed;
  }
  if (cut_short()) {
    told->code = cell_stopped;
    store(stop_signal() != 0 ? Text("stopped by a signal, not recorded")
                             : Text("stopped before the time limit (USR1), not recorded"),
          told->reason);
    return;
  }
  // Every result goes into the pack; one the directory did not take is its
  // failure, and the cell is not recorded.
  if (message_log.failure != 0 || figures.unwritten.length > 0) {
    const LineText log_name = concatenate(cell, ".log");
    MessageLine text;
    text.put(message_log.failure != 0 ? log_name.view() : figures.unwritten.view());
    text.put(" could not be written into ");
    text.put(directory);
    text.put(" (");
    text.put(failure_words(message_log.failure != 0 ? message_log.failure : error_medium_full));
    text.put(")");
    told->code = cell_scratch_failed;
    store(text.view(), told->scratch_fault);
    return;
  }
  if (code != 0) {
    told->code = cell_line_failed;
    told->reason = failure_reason(cell, code);
    told->with_messages = true;
    return;
  }
  if (figures.sizes[result_m] == 0 || figures.sizes[result_asc] == 0 || figures.vertices_seen.empty() ||
      figures.volume_seen.empty() || !figures.checked_seen) {
    told->code = cell_incomplete;
    told->reason = concatenate("results missing or incomplete");
    return;
  }
  told->vertices = figures.vertices_seen;
  told->volume = figures.volume_seen;
}

void write_cell_messages(const char* cell_directory, Text cell) {
  Path log;
  set_path(log, cell_directory, "/", cell, ".log");
  if (reread.open(log.c_str()) != 0) return;
  SourceCloser closer(reread);
  Text text;
  bool ended_line = false;
  while (reread.next(&text, &ended_line)) {
    if (text.empty()) continue;
    MessageLine line;
    line.put("  ");
    line.put(text);
    line.put("\n");
    write_standard_error(line.view());
  }
}

}  // namespace core
