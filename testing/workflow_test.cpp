// The workflow as users run it: corebat writes the batch file for a cell,
// each of its command lines runs the real geometry programs qhalf and qhull
// on the cell's halfspace file, and corelist records the cell. The results
// are checked against the cell's known geometry, the unit cube.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fault/fault_support.h"
#include "testing/tool_run.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;

using Point = std::array<double, 3>;

constexpr double tolerance = 1e-9;

bool is_on_path(const std::string& program) { return !on_path(program).empty(); }

// The command lines of a batch file: every line must end with CR LF; the
// line ends and the remark lines are taken off.
std::vector<std::string> command_lines(const std::string& batch) {
  std::vector<std::string> commands;
  std::size_t start = 0;
  while (start < batch.size()) {
    const std::size_t end = batch.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "line without CR LF: " << batch.substr(start);
    if (end == std::string::npos) break;
    const std::string line = batch.substr(start, end - start);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    if (line.rfind("REM ", 0) != 0) commands.push_back(line);
    start = end + 2;
  }
  return commands;
}

// The numbers of a qhull output file, in order.
std::vector<double> numbers_in(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> numbers;
  for (double number; in >> number;) numbers.push_back(number);
  EXPECT_TRUE(in.eof()) << "not a number in: " << text;
  return numbers;
}

const std::vector<Point> cube_corners = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                         {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};

bool near(const Point& a, const Point& b) {
  for (std::size_t k = 0; k < 3; ++k) {
    if (std::fabs(a[k] - b[k]) > tolerance) return false;
  }
  return true;
}

// qhull's point list ("p"): the dimension 3, the count, then the points;
// it must hold each corner of the unit cube exactly once. Gives the count
// of numbers it used.
std::size_t expect_cube_vertices(const std::vector<double>& numbers, std::size_t at) {
  EXPECT_GE(numbers.size(), at + 2 + 8 * 3);
  if (numbers.size() < at + 2 + 8 * 3) return numbers.size() - at;
  EXPECT_EQ(numbers[at], 3);
  EXPECT_EQ(numbers[at + 1], 8);
  std::vector<bool> found(cube_corners.size(), false);
  for (std::size_t v = 0; v < 8; ++v) {
    const std::size_t first = at + 2 + 3 * v;
    const Point vertex = {numbers[first], numbers[first + 1], numbers[first + 2]};
    const auto corner = std::find_if(cube_corners.begin(), cube_corners.end(),
                                     [&](const Point& c) { return near(c, vertex); });
    if (corner == cube_corners.end()) {
      ADD_FAILURE() << "not a corner: " << vertex[0] << ' ' << vertex[1] << ' ' << vertex[2];
      continue;
    }
    const auto index = static_cast<std::size_t>(corner - cube_corners.begin());
    EXPECT_FALSE(found[index]) << "corner twice: " << index;
    found[index] = true;
  }
  return 2 + 8 * 3;
}

// The number after `label` in qhull's summary, NaN when it is missing.
double summary_value(const std::string& summary, const std::string& label) {
  const std::size_t at = summary.find(label);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(summary.c_str() + at + label.size(), nullptr);
}


class Workflow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!is_on_path("qhalf") || !is_on_path("qhull")) {
      GTEST_SKIP() << "qhalf and qhull are not installed (Debian package qhull-bin)";
    }
    write_file(dir / "cell7.h", read_file(fs::path(EXAMPLES_DIR) / "cell7.h"));
  }

  RunResult corebat(const std::vector<std::string>& arguments) {
    return run_corebat(arguments, dir.path());
  }

  RunResult corelist(const std::vector<std::string>& arguments) {
    return run_corelist(arguments, dir.path());
  }

  // Each command line as a later step of the workflow runs it, in the
  // cell's directory; gives what each wrote to standard error.
  std::vector<std::string> run_commands(const std::vector<std::string>& commands) {
    std::vector<std::string> errors;
    for (const std::string& command : commands) {
      RunResult result = run({"sh", "-c", command}, {}, dir.path());
      EXPECT_EQ(result.exit_code, 0) << command << "\n" << result.standard_error;
      EXPECT_EQ(result.standard_output, "") << command;
      errors.push_back(result.standard_error);
    }
    return errors;
  }

  TempDir dir;
};

TEST_F(Workflow, CellThroughQhalfAndQhullIntoTheList) {
  write_file(dir / "cell7.cor", read_file(fs::path(EXAMPLES_DIR) / "cell7.cor"));
  RunResult made = corebat({"cell7.cor"});
  ASSERT_EQ(made.exit_code, 0) << made.standard_output;

  const std::vector<std::string> commands = command_lines(read_file(dir / "cell7_.bat"));
  ASSERT_EQ(commands.size(), 3u);
  const std::vector<std::string> errors = run_commands(commands);

  // The .txt file: the cell's vertices.
  const std::vector<double> vertices = numbers_in(read_file(dir / "cell7.txt"));
  EXPECT_EQ(expect_cube_vertices(vertices, 0), vertices.size());

  // The .asc file: the area of each facet ("Fa"), then the vertices. qhull
  // sends its summary ("s") and its check of the result ("Tv") to standard
  // error when other output is asked for.
  const std::vector<double> areas_and_vertices = numbers_in(read_file(dir / "cell7.asc"));
  ASSERT_GE(areas_and_vertices.size(), 7u);
  ASSERT_EQ(areas_and_vertices[0], 6);
  for (std::size_t facet = 1; facet <= 6; ++facet) {
    EXPECT_NEAR(areas_and_vertices[facet], 1, tolerance) << "facet " << facet;
  }
  EXPECT_EQ(7 + expect_cube_vertices(areas_and_vertices, 7), areas_and_vertices.size());
  const std::string& summary = errors[2];
  EXPECT_NEAR(summary_value(summary, "Approximate volume:"), 1, tolerance) << summary;
  EXPECT_NEAR(summary_value(summary, "Approximate facet area:"), 6, tolerance) << summary;
  EXPECT_NE(summary.find("Verifying that all points are below outer planes"), std::string::npos)
      << summary;
  EXPECT_EQ(summary.find("error"), std::string::npos) << summary;

  // The .m file: Mathematica's drawing of the six faces.
  const std::string drawing = read_file(dir / "cell7.m");
  ASSERT_FALSE(drawing.empty());
  EXPECT_EQ(drawing.front(), '{');
  std::size_t faces = 0;
  for (std::size_t at = drawing.find("Polygon["); at != std::string::npos;
       at = drawing.find("Polygon[", at + 1)) {
    ++faces;
  }
  EXPECT_EQ(faces, 6u) << drawing;

  // The cell's vertex list has a first line, so corelist records the cell.
  RunResult listed = corelist({"cell7.txt", "cell7", "8", "1"});
  EXPECT_EQ(listed.exit_code, 0) << listed.standard_output;
  EXPECT_EQ(read_file(dir / "cell7.ass"), "cell7,8,1\r\n");
}

TEST_F(Workflow, ErrorContentRunsNothingAndRecordsNothing) {
  struct Case {
    const char* what;
    const char* core_name;
    const char* core_bytes;  // nullptr: no core file
    const char* batch_name;
  };
  const Case cases[] = {
      {"no core file", "cell7.cor", nullptr, "cell7_.bat"},
      {"first coordinate not a number", "cell7.cor", "x,0.5,0.75\r\n", "cell7_.bat"},
      {"a command behind the last coordinate", "cell7.cor", "0.25,0.5,0.75;touch ran\r\n",
       "cell7_.bat"},
      {"a command in the name", "c&touch.cor", "0.25,0.5,0.75\r\n", "c&touch_.bat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : names_in(dir.path())) {
      if (name != "cell7.h") fs::remove_all(dir / name);
    }
    if (c.core_bytes != nullptr) write_file(dir / c.core_name, c.core_bytes);
    const std::set<std::string> before = names_in(dir.path());

    RunResult made = corebat({c.core_name});
    ASSERT_EQ(made.exit_code, 0) << made.standard_output;
    const std::vector<std::string> commands = command_lines(read_file(dir / c.batch_name));
    EXPECT_EQ(commands, std::vector<std::string>{});
    run_commands(commands);

    std::set<std::string> expected = before;
    expected.insert(c.batch_name);
    EXPECT_EQ(names_in(dir.path()), expected);

    // No vertex list: corelist opens the list file and adds no record.
    RunResult listed = corelist({"cell7.txt", "cell7", "8", "1"});
    EXPECT_EQ(listed.exit_code, 0) << listed.standard_output;
    EXPECT_EQ(read_file(dir / "cell7.ass"), "");
  }
}

// The scripts of workflow on a small tessellation, as a user runs
// them in a run directory of their own: gen.sh's cells in shards, local.sh
// on all cores, check.sh. The programs come first on PATH from the build.
class WorkflowScripts : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the workflow scripts are for sh";
#endif
    // The scripts start the programs by name; a runner or an emulator would
    // not come between.
    if (std::getenv("CORE_TOOL_RUNNER") != nullptr || std::getenv("CORE_TOOL_EMULATOR") != nullptr) {
      GTEST_SKIP() << "the programs run under a runner or an emulator";
    }
    for (const char* program : {"qhalf", "qhull", "qdelaunay"}) {
      if (!is_on_path(program)) GTEST_SKIP() << program << " is not installed (qhull-bin)";
    }
    fs::create_directory(dir / "programs");
    fs::create_directory(dir / "tmp");
    fs::create_directory(dir / "run");
    fs::create_symlink(COREBAT_PATH, dir / "programs" / "corebat");
    fs::create_symlink(CORELIST_PATH, dir / "programs" / "corelist");
    fs::create_symlink(CORELOCK_PATH, dir / "programs" / "corelock");
    // The run directory holds no script: each runs from workflow/, as from
    // an install, and finds the others beside it.
    ASSERT_EQ(script("gen.sh", {std::to_string(cells)}, "", {"CELLS_PER_SHARD=500"}).exit_code, 0);
  }

  // A script of workflow in the run directory, with `front` put
  // before the programs' directory on PATH.
  RunResult script(const std::string& name, const std::vector<std::string>& arguments,
                   const std::string& front = "", const std::vector<std::string>& environment = {}) {
    RunOptions options;
    options.environment = script_environment(front);
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    return run({"sh", (scripts / name).string()}, arguments, dir / "run", options);
  }

  std::vector<std::string> script_environment(const std::string& front = "") {
    const char* system_path = std::getenv("PATH");
    std::string path = (dir / "programs").string() + ":" + (system_path != nullptr ? system_path : "");
    if (!front.empty()) path = front + ":" + path;
    return {"PATH=" + path, "TMPDIR=" + (dir / "tmp").string()};
  }

  // A program of that name in the directory `front` (made afresh when
  // `fresh`), to come first on PATH; gives the directory.
  std::string stand_in(const std::string& program, const std::string& text, bool fresh = true) {
    const fs::path front = dir / "front";
    if (fresh) fs::remove_all(front);
    fs::create_directories(front);
    write_file(front / program, text);
    fs::permissions(front / program, fs::perms::owner_all);
    return front.string();
  }

  // chunk.sh over a list of these cells in the run directory.
  RunResult chunk(const std::vector<std::string>& cells_to_run, const std::string& front = "") {
    std::string list;
    for (const std::string& cell : cells_to_run) list += cell + "\n";
    write_file(dir / "run" / "list.txt", list);
    return script("chunk.sh", {"list.txt", "1", std::to_string(cells_to_run.size())}, front);
  }

  // Every line of every cell log (logs/*.cells), split at its TABs.
  std::vector<std::vector<std::string>> cell_log() {
    std::vector<std::vector<std::string>> lines;
    const fs::path logs = dir / "run" / "logs";
    if (!fs::exists(logs)) return lines;
    for (const std::string& name : names_in(logs)) {
      if (name.size() < 6 || name.substr(name.size() - 6) != ".cells") continue;
      std::istringstream in(read_file(logs / name));
      for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
          fields.push_back(line.substr(start, tab - start));
        }
        fields.push_back(line.substr(start));
        lines.push_back(fields);
      }
    }
    return lines;
  }

  // The cell log's lines of one cell.
  std::vector<std::vector<std::string>> cell_log_of(const std::string& cell) {
    std::vector<std::vector<std::string>> lines;
    for (const auto& fields : cell_log()) {
      if (!fields.empty() && fields[0] == cell) lines.push_back(fields);
    }
    return lines;
  }

  // A shell command in the run directory, which must succeed.
  void shell(const std::string& command) {
    RunResult result = run({"sh", "-c", command}, {}, dir / "run");
    ASSERT_EQ(result.exit_code, 0) << command << "\n" << result.standard_error;
  }

  // The results of a shard's cells, each as the newest of the shard's
  // result packs that holds it has them: every pack unpacked, oldest first,
  // into a directory of their own, which this gives.
  fs::path unpacked(const std::string& shard) {
    const fs::path to = dir / ("unpacked-" + shard);
    fs::remove_all(to);
    fs::create_directory(to);
    shell("for p in $(ls -tr " + shard + " | grep '^results-.*\\.tar$'); do tar -xf " + shard +
          "/$p -C " + to.string() + " || exit; done");
    return to;
  }

  // The shard's input file NAME (CELL.cor or CELL.h) in its inputs.tar
  // replaced by these bytes.
  void replace_input(const std::string& shard, const std::string& name, const std::string& bytes) {
    const fs::path inputs = dir / "inputs";
    fs::remove_all(inputs);
    fs::create_directory(inputs);
    shell("tar -xf " + shard + "/inputs.tar -C " + inputs.string());
    write_file(inputs / name, bytes);
    shell("cd " + inputs.string() + " && tar --format=ustar -cf " + (dir / "run" / shard).string() +
          "/inputs.tar $(ls)");
  }

  // The names in a shard other than its inputs, list files and result
  // packs: none is left by a run.
  std::set<std::string> strays_in(const std::string& shard) {
    std::set<std::string> strays;
    for (const std::string& name : names_in(dir / "run" / shard)) {
      if (name == "inputs.tar" || name == "cells.lst" || name == "cells.ass") continue;
      if (std::regex_match(name, std::regex("results-.*\\.tar"))) continue;
      strays.insert(name);
    }
    return strays;
  }

  // Each record of the shard's list file names a cell whose four results
  // are whole in the shard's packs and agree with it; gives the recorded cells.
  std::set<std::string> expect_records_with_results(const std::string& shard) {
    std::set<std::string> recorded;
    const fs::path list = dir / "run" / shard / "cells.ass";
    if (!fs::exists(list)) return recorded;
    const fs::path results = unpacked(shard);
    std::istringstream in(read_file(list));
    for (std::string line; std::getline(in, line);) {
      SCOPED_TRACE(shard + ": " + line);
      if (line.empty() || line.back() != '\r') {
        ADD_FAILURE() << "not a whole record";
        continue;
      }
      std::vector<std::string> field;
      std::istringstream parts(line.substr(0, line.size() - 1));
      for (std::string part; std::getline(parts, part, ',');) field.push_back(part);
      if (field.size() != 3u) {
        ADD_FAILURE() << "not CELL,VERTICES,VOLUME";
        continue;
      }
      EXPECT_TRUE(recorded.insert(field[0]).second) << "recorded twice";
      const fs::path stem = results / field[0];
      for (const char* suffix : {".m", ".asc"}) {
        std::error_code missing;
        EXPECT_GT(fs::file_size(stem.string() + suffix, missing), 0u) << suffix;
      }
      const std::vector<double> vertices = numbers_in(read_file(stem.string() + ".txt"));
      EXPECT_TRUE(vertices.size() >= 2 &&
                  std::to_string(static_cast<long>(vertices[1])) == field[1]);
      const std::string log = read_file(stem.string() + ".log");
      const std::size_t at = log.rfind(" volume:");
      std::string volume = at == std::string::npos ? "" : log.substr(at + 8, log.find('\n', at) - at - 8);
      volume.erase(0, volume.find_first_not_of(' '));
      EXPECT_EQ(volume, field[2]);
      EXPECT_NE(log.find("\nOutput completed.  Verifying that all points are below"),
                std::string::npos);
    }
    return recorded;
  }

  // The bytes of every shard's list file, one after the other.
  std::string list_files() {
    std::string all;
    for (const char* shard : {"s000", "s001"}) {
      const fs::path list = dir / "run" / shard / "cells.ass";
      if (fs::exists(list)) all += std::string(shard) + ":" + read_file(list);
    }
    return all;
  }

  // The environment of a run whose qhull is testing/cell_gate.sh: past the
  // first `after` calls of the run, each call waits until open_gate(), so
  // that a fault sent meanwhile finds cells done, cells to run and one in
  // flight in each worker, however fast the machine is.
  std::vector<std::string> gated_environment(std::size_t after) {
    const fs::path gate = dir / "gate";
    const fs::path front = dir / "gated";
    fs::create_directories(gate);
    fs::create_directories(front);
    write_file(gate / "hold", "");
    fs::copy_file(fs::path(EXAMPLES_DIR).parent_path() / "testing" / "cell_gate.sh", front / "qhull",
                  fs::copy_options::overwrite_existing);
    fs::permissions(front / "qhull", fs::perms::owner_all);
    std::vector<std::string> environment = script_environment(front.string());
    environment.push_back("CELL_GATE=" + gate.string());
    environment.push_back("CELL_GATE_AFTER=" + std::to_string(after));
    environment.push_back("CELL_GATE_QHULL=" + on_path("qhull").string());
    return environment;
  }
  // Waits (at most 60 s) until a call waits at the gate.
  bool gate_reached() {
    for (int i = 0; i < 12000; ++i) {
      std::error_code missing;
      if (fs::exists(dir / "gate" / "held.local_0.0", missing)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  void open_gate() { fs::remove(dir / "gate" / "hold"); }

  // chunk.sh over every cell (or lines 1 ... LAST of LIST) in the
  // background, as the attempt STEM (its cell log logs/STEM.cells, its
  // output in STEM.out and STEM.err), in `environment` (else the scripts' own).
  pid_t start_attempt(const std::string& stem, std::vector<std::string> environment = {},
                      const std::string& list = "cells.txt", int last = cells) {
    if (environment.empty()) environment = script_environment();
    environment.push_back("CELL_WORKERS=2");
    environment.push_back("CELL_LOG=logs/" + stem + ".cells");
    fs::create_directories(dir / "run" / "logs");
    const int null = open("/dev/null", O_RDONLY);
    const std::string out = (dir / (stem + ".out")).string();
    const std::string err = (dir / (stem + ".err")).string();
    const pid_t pid =
        start_process({"sh", (scripts / "chunk.sh").string(), list, "1", std::to_string(last)},
                      dir / "run", null, out.c_str(), err.c_str(), environment);
    close(null);
    return pid;
  }

  // The records of the first shard, once there are some (at most 30 s).
  std::size_t first_records() {
    std::size_t records = 0;
    for (int i = 0; i < 6000 && records == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      records = records_in("s000");
    }
    return records;
  }
  std::size_t records_in(const std::string& shard) {
    std::error_code missing;
    const fs::path list = dir / "run" / shard / "cells.ass";
    if (!fs::exists(list, missing)) return 0;
    const std::string text = read_file(list);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // Each recorded cell's results stand in a pack of the attempt whose cell
  // log says it recorded the cell: the newest pack that holds it is named
  // results-STEM-..., logs/STEM.cells holding its "recorded" line.
  void expect_results_of_the_recording_attempt(const std::string& shard) {
    std::map<std::string, std::string> recorded_by;
    for (const std::string& name : names_in(dir / "run" / "logs")) {
      std::istringstream in(read_file(dir / "run" / "logs" / name));
      for (std::string line; std::getline(in, line);) {
        if (line.size() < 11 || line.substr(line.size() - 11) != "\t0\trecorded") continue;
        const std::string cell = line.substr(0, line.find('\t'));
        EXPECT_TRUE(recorded_by.emplace(cell, name.substr(0, name.size() - 6)).second)
            << cell << " recorded by two attempts";
      }
    }
    RunResult members = run({"sh", "-c",
                             "for p in $(ls -tr " + shard + " | grep '^results-.*\\.tar$'); do "
                             "tar -tf " + shard + "/$p | sed -n \"s|\\.m$| $p|p\"; done"},
                            {}, dir / "run");
    ASSERT_EQ(members.exit_code, 0) << members.standard_error;
    std::map<std::string, std::string> newest_pack;
    std::istringstream in(members.standard_output);
    for (std::string cell, pack; in >> cell >> pack;) newest_pack[shard + "/" + cell] = pack;
    for (const auto& [cell, stem] : recorded_by) {
      if (cell.rfind(shard + "/", 0) != 0) continue;
      EXPECT_EQ(newest_pack[cell].rfind("results-" + stem + "-", 0), 0u) << cell << ": " << newest_pack[cell];
    }
  }

  // This host's name, as hostname gives it to the scripts.
  std::string this_host() {
    const std::string host = run({"hostname"}, {}, dir.path()).standard_output;
    return host.substr(0, host.find('\n'));
  }
  // The id of a process of this host that has ended and been reaped; -1
  // when it did not end well.
  pid_t gone_process() {
    const int null = open("/dev/null", O_RDONLY);
    const pid_t gone = start_process({"true"}, dir.path(), null, "/dev/null", "/dev/null");
    close(null);
    return wait_for_exit(gone) == 0 ? gone : -1;
  }

  // The names in claims/ (none is left once the runs have ended).
  std::set<std::string> claims() {
    std::error_code missing;
    if (!fs::exists(dir / "run" / "claims", missing)) return {};
    return names_in(dir / "run" / "claims");
  }

  // A stand-in for sleep in `front`, twenty times as fast for whole
  // seconds (the heartbeat's 10 s take half a second, a wait's 5 s a
  // quarter), so that a run outlives a claim's bound in a few seconds.
  void fast_sleep(const fs::path& front) {
    const std::string real = "real=" + on_path("sleep").string() + "\n";
    fs::create_directories(front);
    write_file(front / "sleep",
               "#!/bin/sh\n" + real +
                   "case $1 in ''|*[!0-9]*) exec \"$real\" \"$@\" ;; esac\n"
                   "exec \"$real\" \"$(printf '%d.%02d' $(($1 / 20)) $(($1 % 20 * 5)))\"\n");
    fs::permissions(front / "sleep", fs::perms::owner_all);
  }
  // A list.txt of the first `count` cells of s000.
  void first_cells_list(int count) {
    std::string list;
    for (int cell = 0; cell < count; ++cell) {
      char name[16];
      std::snprintf(name, sizeof name, "c%06d", cell);
      list += std::string("s000/") + name + "\n";
    }
    write_file(dir / "run" / "list.txt", list);
  }
  // Waits (at most `seconds`) until the file holds one of `texts`; gives it,
  // or "" when none came.
  std::string wait_to_say(const fs::path& file, const std::vector<std::string>& texts,
                          int seconds = 20) {
    for (int i = 0; i < seconds * 200; ++i) {
      const std::string said = read_file(file);
      for (const std::string& text : texts) {
        if (said.find(text) != std::string::npos) return text;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "";
  }
  // The exit code of `pid` once it has ended, when that is within `seconds`;
  // else it is killed, and this gives -1.
  int exit_within(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 200; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  // A process stopped (state T) whose command line holds `text`, once
  // there is one (at most 20 s); -1 when none came.
  pid_t stopped_process(const std::string& text) {
    for (int i = 0; i < 4000; ++i) {
      for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string command = read_file(entry.path() / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (command.find(text) == std::string::npos) continue;
        if (process_state(pid) == 'T' || process_state(pid) == 't') return pid;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  const fs::path scripts = fs::path(WORKFLOW_DIR);
  static constexpr int cells = 520;  // two shards: 500 and 20 cells
  TempDir dir;
};

TEST_F(WorkflowScripts, EveryCellOnceAlsoWhenRunAgainAndCheckListsTheCellsToRunAgain) {
  RunResult first = script("local.sh", {"xargs"});
  ASSERT_EQ(first.exit_code, 0) << first.standard_error;
  EXPECT_EQ(first.standard_output, "local.sh: 520 cells: 520 done, 0 skipped, 0 failed\n");
  const std::string records = list_files();
  // Copies of the scripts in the run directory, as an older workflow had
  // them there, are not run.
  for (const char* name : {"cell.sh", "chunk.sh"}) {
    write_file(dir / "run" / name, "#!/bin/sh\necho 'an old copy ran' >&2\nexit 9\n");
    fs::permissions(dir / "run" / name, fs::perms::owner_all);
  }
  RunResult again = script("local.sh", {"xargs"});
  ASSERT_EQ(again.exit_code, 0) << again.standard_error;
  EXPECT_EQ(again.standard_output, "local.sh: 520 cells: 0 done, 520 skipped, 0 failed\n");
  EXPECT_EQ(list_files(), records);
  // One line a cell and run in the cell logs (one file a run, whose names
  // may tie within a second): recorded by one run, recorded earlier by the other.
  std::map<std::string, std::multiset<std::string>> reasons;
  for (const auto& fields : cell_log()) {
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[4], "0") << fields[0];
    reasons[fields[0]].insert(fields[5]);
  }
  EXPECT_EQ(reasons.size(), static_cast<std::size_t>(cells));
  const std::multiset<std::string> both = {"recorded", "recorded earlier"};
  for (const auto& [cell, seen] : reasons) EXPECT_EQ(seen, both) << cell;

  RunResult checked = script("check.sh", {std::to_string(cells)});
  EXPECT_EQ(checked.exit_code, 0) << checked.standard_output << checked.standard_error;
  EXPECT_EQ(read_file(dir / "run" / "failed.txt"), "");
  // The scratch files went with their cells; the shards hold their
  // inputs, list files and result packs, and nothing else.
  EXPECT_EQ(names_in(dir / "tmp"), std::set<std::string>{});
  for (const char* shard : {"s000", "s001"}) EXPECT_EQ(strays_in(shard), std::set<std::string>{});
  EXPECT_EQ(names_in(unpacked("s001")).size(), 20u * 4);

  // The second shard's records gone, and the first shard's first record twice.
  fs::remove(dir / "run" / "s001" / "cells.ass");
  const std::string first_shard = read_file(dir / "run" / "s000" / "cells.ass");
  write_file(dir / "run" / "s000" / "cells.ass",
             first_shard + first_shard.substr(0, first_shard.find('\n') + 1));

  checked = script("check.sh", {std::to_string(cells)});
  EXPECT_EQ(checked.exit_code, 1);
  std::string expected = "s000/" + first_shard.substr(0, first_shard.find(',')) + "\n";
  for (int cell = 500; cell < cells; ++cell) expected += "s001/c000" + std::to_string(cell) + "\n";
  EXPECT_EQ(read_file(dir / "run" / "failed.txt"), expected);
  EXPECT_NE(checked.standard_output.find("faults 21, cells to run again 21: FAILED"),
            std::string::npos)
      << checked.standard_output;
}

// A list file whose last record lost its LF (a run cut off at its last
// byte): no command counts that cell as recorded. check.sh names it to run
// again, and the next run takes the fragment off before it records the
// cell anew, so the list file is whole again and the check passes.
TEST_F(WorkflowScripts, ARecordCutBeforeItsLfIsRecordedAgainByTheNextRun) {
  ASSERT_EQ(script("local.sh", {"xargs"}).exit_code, 0);
  const fs::path list = dir / "run" / "s001" / "cells.ass";
  const std::string whole = read_file(list);
  const std::string cut = whole.substr(0, whole.size() - 1);
  const std::string last_record = cut.substr(cut.rfind('\n') + 1);
  const std::string last_cell = "s001/" + last_record.substr(0, last_record.find(','));
  write_file(list, cut);

  RunResult checked = script("check.sh", {std::to_string(cells)});
  EXPECT_EQ(checked.exit_code, 1);
  EXPECT_EQ(read_file(dir / "run" / "failed.txt"), last_cell + "\n");
  EXPECT_NE(checked.standard_error.find("list file s001/cells.ass ends in a fragment, not a record: " +
                                        last_record.substr(0, last_record.size() - 1) + "\\r"),
            std::string::npos)
      << checked.standard_error;

  RunResult again = script("local.sh", {"xargs"});
  ASSERT_EQ(again.exit_code, 0) << again.standard_error;
  EXPECT_EQ(again.standard_output,
            "local.sh: " + std::to_string(cells) + " cells: 1 done, " + std::to_string(cells - 1) +
                " skipped, 0 failed\n");
  EXPECT_EQ(read_file(list), whole);
  EXPECT_EQ(read_file(dir / "run" / "s001" / "cells.ass.before-repair"), cut);
  checked = script("check.sh", {std::to_string(cells)});
  EXPECT_EQ(checked.exit_code, 0) << checked.standard_output << checked.standard_error;
}

// A full scratch (the write fails with ENOSPC, by the fault layer) is the
// host's failure, not the cells': no cell is recorded without its whole
// results, each cell it stopped is logged with 7 (never as bad input), and
// the worker takes no more cells, so that a resubmission runs them all.
TEST_F(WorkflowScripts, AFullScratchRecordsNoCellWithoutItsResultsAndStopsTheWorker) {
  if (std::string(FAULT_PRELOAD_PATH).empty()) GTEST_SKIP() << "no fault layer in a static build";
  const struct {
    const char* what;
    const char* call;      // which call fails
    const char* file;      // on which file
    int recorded;          // cells c000000 ... recorded before the failure
    const char* first_7;   // the reason of the first cell logged with 7
  } cases[] = {
      {"a result cannot be written", "write", "c000003.log", 3, "scratch: its results could not be written"},
      // The result qhull writes goes through the runner, which checks it.
      {"qhull's output cannot be written", "write", "c000004.m", 4,
       "scratch: its results could not be written"},
      {"an input cannot be unpacked", "write", "c000005.h", 0, "not run: the scratch of this worker"},
      // The chunk's own files in the scratch: no cell runs on this host.
      {"the chunk's list of shards cannot be made", "open", "shards", 0,
       "not run: the scratch of this chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "run" / "logs");
    fs::remove(dir / "run" / "s000" / "cells.ass");
    for (const std::string& name : names_in(dir / "run" / "s000")) {
      if (name.rfind("results-", 0) == 0) fs::remove(dir / "run" / "s000" / name);
    }
    std::string list;
    for (int cell = 0; cell < 10; ++cell) list += "s000/c00000" + std::to_string(cell) + "\n";
    write_file(dir / "run" / "list.txt", list);
    std::vector<std::string> environment = fault_environment({c.call, c.file, 1, ENOSPC});
    environment.push_back("CELL_WORKERS=1");
    RunResult run = script("chunk.sh", {"list.txt", "1", "10"}, "", environment);
    EXPECT_EQ(run.exit_code, 1) << run.standard_error;
    EXPECT_EQ(run.standard_output, "chunk.sh: 10 cells: " + std::to_string(c.recorded) +
                                       " done, 0 skipped, " + std::to_string(10 - c.recorded) +
                                       " failed\n");
    // One line a cell (a recorded cell's comes when its pack is in place).
    std::map<std::string, std::vector<std::string>> logged;
    for (const auto& fields : cell_log()) {
      ASSERT_EQ(fields.size(), 6u);
      EXPECT_TRUE(logged.emplace(fields[0], fields).second) << fields[0] << " twice";
    }
    ASSERT_EQ(logged.size(), 10u);
    for (int cell = 0; cell < 10; ++cell) {
      const std::vector<std::string>& fields = logged["s000/c00000" + std::to_string(cell)];
      ASSERT_EQ(fields.size(), 6u) << cell;
      EXPECT_EQ(fields[4], cell < c.recorded ? "0" : "7") << cell << ": " << fields[5];
      const std::string reason = cell == c.recorded ? c.first_7 : cell > c.recorded ? "not run: " : "";
      EXPECT_EQ(fields[5].rfind(reason, 0), 0u) << fields[5];
    }
    RunResult checked = script("check.sh", {"--partial", std::to_string(cells)});
    EXPECT_EQ(checked.exit_code, 0) << checked.standard_output << checked.standard_error;
    EXPECT_NE(checked.standard_output.find(std::to_string(c.recorded) + " records"), std::string::npos)
        << checked.standard_output;
    // The run's account names the host to leave out.
    const std::string host = logged.begin()->second[1];
    RunResult account = script("progress.sh", {"--wait", "1"});
    EXPECT_NE(account.standard_output.find("summary: hosts whose scratch failed (exit 7): " + host + " (" +
                                           std::to_string(10 - c.recorded) + "); submit.sh --failed --exclude=" +
                                           host + " runs their cells elsewhere\n"),
              std::string::npos)
        << account.standard_output;
  }
}

// An input file whose bytes come in two of the reader's pieces of the
// shard's inputs.tar (64 KiB) is unpacked whole: a cell's input cut
// short would end it as a failure of qhull's.
TEST_F(WorkflowScripts, AnInputFileAcrossTwoPiecesOfTheInputsIsUnpackedWhole) {
  const fs::path inputs = dir / "inputs";
  fs::create_directory(inputs);
  shell("tar -xf " + (dir / "run" / "s000" / "inputs.tar").string() + " -C " + inputs.string() +
        " c000000.cor c000000.h");
  ASSERT_GT(fs::file_size(inputs / "c000000.h"), 512u);
  // The .h's bytes start one block before 64 KiB: header, .cor, header,
  // pad (123 blocks), header, then the .h.
  write_file(inputs / "pad", std::string(123 * 512, 'p'));
  shell("cd " + inputs.string() + " && tar --format=ustar -cf " +
        (dir / "run" / "s000" / "inputs.tar").string() + " c000000.cor pad c000000.h");
  RunResult run = chunk({"s000/c000000"});
  EXPECT_EQ(run.standard_output, "chunk.sh: 1 cells: 1 done, 0 skipped, 0 failed\n") << run.standard_error;
  EXPECT_EQ(expect_records_with_results("s000"), std::set<std::string>{"c000000"});
}

// The timing of cells for submit.sh's plan computes real cells of the run
// in a scratch directory, and leaves the run as it was.
TEST_F(WorkflowScripts, TheTimingOfCellsChangesNothingOfTheRun) {
  const std::set<std::string> before = names_in(dir / "run" / "s000");
  RunResult timed = script("cell.sh", {"--time-cells", "5"});
  ASSERT_EQ(timed.exit_code, 0) << timed.standard_error;
  EXPECT_TRUE(std::regex_match(timed.standard_output, std::regex("[0-9]+\\.[0-9]{4}\n")))
      << timed.standard_output;
  const double seconds = std::strtod(timed.standard_output.c_str(), nullptr);
  EXPECT_GT(seconds, 0.0);
  EXPECT_LT(seconds, 30.0);
  EXPECT_EQ(names_in(dir / "run" / "s000"), before);
  EXPECT_FALSE(fs::exists(dir / "run" / "logs"));
  EXPECT_EQ(names_in(dir / "tmp"), std::set<std::string>{});
  // Without a run directory: refused, and why.
  fs::rename(dir / "run" / "cells.txt", dir / "run" / "cells.old");
  RunResult none = script("cell.sh", {"--time-cells", "5"});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_NE(none.standard_error.find("no cells.txt here"), std::string::npos) << none.standard_error;
  fs::rename(dir / "run" / "cells.old", dir / "run" / "cells.txt");
}

// A pack that cannot be written whole (the shard's file system is full)
// leaves no part of itself, and none of its cells is recorded.
TEST_F(WorkflowScripts, APackThatCannotBeWrittenRecordsNoneOfItsCells) {
  if (std::string(FAULT_PRELOAD_PATH).empty()) GTEST_SKIP() << "no fault layer in a static build";
  first_cells_list(3);
  std::vector<std::string> environment = fault_environment({"write", "results-*", 1, ENOSPC});
  environment.push_back("CELL_WORKERS=1");
  RunResult run = script("chunk.sh", {"list.txt", "1", "3"}, "", environment);
  EXPECT_EQ(run.exit_code, 1) << run.standard_error;
  EXPECT_EQ(run.standard_output, "chunk.sh: 3 cells: 0 done, 0 skipped, 3 failed\n");
  const std::set<std::string> logs = names_in(dir / "run" / "logs");
  ASSERT_EQ(logs.size(), 1u);
  const std::string stem = logs.begin()->substr(0, logs.begin()->size() - 6);
  const auto logged = cell_log();
  ASSERT_EQ(logged.size(), 3u);
  for (const auto& fields : logged) {
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[4] + " " + fields[5], "4 results missing or incomplete: their pack s000/results-" +
                                               stem + "-1.1.tar could not be written (no space left)");
  }
  EXPECT_EQ(strays_in("s000"), std::set<std::string>{});
  EXPECT_EQ(records_in("s000"), 0u);
}

TEST_F(WorkflowScripts, WrongProgramsStopTheRunBeforeAnyCell) {
  struct Case {
    const char* what;
    const char* program;     // written into the directory put first on PATH
    const char* text;        // its script; nullptr: the program is taken off PATH
    const char* message;     // in the trial's message
  };
  const Case cases[] = {
      {"another corelist that ends well", "corelist", "#!/bin/sh\necho other\n",
       "corelist on PATH"},
      {"another corebat that ends well", "corebat", "#!/bin/sh\nexit 0\n", "not recorded"},
      // The record's bytes as this system's corelist writes them, but LF alone.
      {"a corelist whose records end in LF", "corelist",
       "#!/bin/sh\nprintf '%s,%s,%s\\n' \"$2\" \"$3\" \"$4\" >> \"${1%.*}.ass\"\n",
       "not recorded as cube,8,1"},
      {"no corebat", "corebat", nullptr, "corebat is not on PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path front = dir / "front";
    fs::remove_all(front);
    fs::create_directory(front);
    std::string front_path = front.string();
    if (c.text != nullptr) {
      write_file(front / c.program, c.text);
      fs::permissions(front / c.program, fs::perms::owner_all);
    } else {
      // PATH without the build's programs: the system's directories only.
      fs::remove(dir / "programs" / c.program);
    }
    RunResult result = script("local.sh", {"xargs"}, front_path);
    EXPECT_EQ(result.exit_code, 2) << result.standard_error;
    EXPECT_NE(result.standard_error.find(c.message), std::string::npos) << result.standard_error;
    EXPECT_EQ(list_files(), "");
  }
}

// Each cell's exit code and reason, from cell.sh on one cell and from
// chunk.sh over a list of one, in its line of the cell log; only a cell
// recorded has its results in the shard.
TEST_F(WorkflowScripts, EachCellItsExitCodeAndReasonInTheCellLog) {
  const std::string qhull = on_path("qhull").string();
  const std::string corelist = CORELIST_PATH;
  struct Case {
    const char* what;
    const char* core;     // the core file's bytes instead of gen.sh's; nullptr: gen.sh's
    const char* program;  // a stand-in first on PATH, nullptr: none
    std::string text;
    int code;
    const char* reason;   // the start of the cell log's REASON
  };
  const Case cases[] = {
      // First, while the shard has no list file yet.
      {"a corelist that ends well and writes nothing", nullptr, "corelist", "#!/bin/sh\nexit 0\n",
       5, "corelist ("},
      {"recorded", nullptr, nullptr, "", 0, "recorded"},
      {"a core point that is not a number", "x,0.5,0.75\r\n", nullptr, "", 2,
       "core not found: corebat wrote its error content"},
      // The drawing, the first command line, fails: the lines after it must
      // not run, or their results would hide the failure.
      {"the first command line fails", nullptr, "qhull",
       "#!/bin/sh\ncase \" $* \" in *' m '*) echo 'QH6999 stand-in: no drawing' >&2; exit 1 ;; esac\n"
       "exec " + qhull + " \"$@\"\n",
       3, "qhull: QH6999 stand-in: no drawing"},
      {"qhull's check does not run", nullptr, "qhull",
       "#!/bin/sh\nfor a; do shift; [ \"$a\" = Tv ] || set -- \"$@\" \"$a\"; done\n"
       "exec " + qhull + " \"$@\"\n",
       4, "results missing or incomplete"},
      {"corelist fails", nullptr, "corelist", "#!/bin/sh\nexit 7\n", 7, "corelist: exit code 7"},
      // A batch file line that a shell would read as more than a pipeline:
      // the runner runs none of the cell's lines.
      {"a batch file line that is not a pipeline", nullptr, "corebat",
       "#!/bin/sh\n" + std::string(COREBAT_PATH) + " \"$@\" || exit\n"
       "for f in *_.bat; do printf 'qhull p > x.txt; touch " + (dir / "ran").string() +
       "\\r\\n' >> \"$f\"; done\n",
       4, "results missing or incomplete: line 5 of"},
  };
  const std::time_t before = std::time(nullptr);
  int number = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string front = c.program != nullptr ? stand_in(c.program, c.text) : "";
    // cell.sh on one cell, chunk.sh on the next.
    const std::string by_cell = "s001/c000" + std::to_string(number++);
    const std::string by_chunk = "s001/c000" + std::to_string(number++);
    for (const std::string& cell : {by_cell, by_chunk}) {
      if (c.core != nullptr) replace_input("s001", cell.substr(5) + ".cor", c.core);
    }
    RunResult one = script("cell.sh", {by_cell}, front);
    EXPECT_EQ(one.exit_code, c.code) << one.standard_error;
    RunResult listed = chunk({by_chunk}, front);
    EXPECT_EQ(listed.exit_code, c.code == 0 ? 0 : 1) << listed.standard_error;
    EXPECT_EQ(listed.standard_output, std::string("chunk.sh: 1 cells: ") +
                                          (c.code == 0 ? "1 done, 0 skipped, 0 failed\n"
                                                       : "0 done, 0 skipped, 1 failed\n"));

    for (const std::string& cell : {by_cell, by_chunk}) {
      SCOPED_TRACE(cell);
      const auto lines = cell_log_of(cell);
      ASSERT_EQ(lines.size(), 1u);
      const std::vector<std::string>& fields = lines[0];
      ASSERT_EQ(fields.size(), 6u);
      EXPECT_FALSE(fields[1].empty());
      EXPECT_TRUE(std::regex_match(fields[2], std::regex("[0-9]+\\.[0-9][0-9]"))) << fields[2];
      const double start = std::strtod(fields[2].c_str(), nullptr);
      EXPECT_GE(start, static_cast<double>(before) - 1);
      EXPECT_LE(start, static_cast<double>(std::time(nullptr)) + 1);
      EXPECT_TRUE(std::regex_match(fields[3], std::regex("[0-9]+\\.[0-9][0-9]"))) << fields[3];
      EXPECT_EQ(fields[4], std::to_string(c.code));
      EXPECT_EQ(fields[5].rfind(c.reason, 0), 0u) << fields[5];
      const bool computed = fs::exists(unpacked("s001") / (cell.substr(5) + ".m"));
      EXPECT_EQ(computed, c.code == 0 || c.code == 5 || c.code == 7);
    }
    if (c.code != 0) {
      EXPECT_NE(one.standard_error.find(by_cell + ": " + c.reason), std::string::npos)
          << one.standard_error;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "ran"));
  // Only the cells recorded, each with its whole results.
  EXPECT_EQ(expect_records_with_results("s001"), (std::set<std::string>{"c000502", "c000503"}));
  EXPECT_EQ(names_in(dir / "tmp"), std::set<std::string>{});
  EXPECT_EQ(strays_in("s001"), std::set<std::string>{});

  // Again: the recorded cells are skipped and say so; the others run again.
  RunResult again = chunk({"s001/c000502", "s001/c000503", "s001/c000504"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.standard_output, "chunk.sh: 3 cells: 0 done, 2 skipped, 1 failed\n");
  for (const char* cell : {"s001/c000502", "s001/c000503"}) {
    const auto lines = cell_log_of(cell);
    ASSERT_EQ(lines.size(), 2u) << cell;
    EXPECT_EQ(lines[1][4], "0");
    EXPECT_EQ(lines[1][5], "recorded earlier");
  }
  EXPECT_EQ(cell_log_of("s001/c000504").back()[4], "2");

  // A torn last record (a corelist killed inside its write) is no record:
  // the cell runs again, and corelist cuts the torn bytes off first.
  const fs::path list = dir / "run" / "s001" / "cells.ass";
  write_file(list, read_file(list) + std::string("c000510,17,0.00\0\0", 17));
  RunResult torn = chunk({"s001/c000510"});
  EXPECT_EQ(torn.standard_output, "chunk.sh: 1 cells: 1 done, 0 skipped, 0 failed\n");
  EXPECT_EQ(expect_records_with_results("s001"),
            (std::set<std::string>{"c000502", "c000503", "c000510"}));
}

// The results are whole in a pack of the shard before the record: a
// corelist that checks them first (in the newest pack that holds them, in
// a directory of its own), then records with this system's corelist.
TEST_F(WorkflowScripts, ResultsAreWholeInTheShardBeforeTheirRecord) {
  const std::string front = stand_in("corelist",
      "#!/bin/sh\n"
      "d=$(mktemp -d) || exit 9\n"
      "for p in $(ls -tr | grep '^results-.*\\.tar$'); do tar -xf \"$p\" -C \"$d\" || exit 9; done\n"
      "for e in m txt asc log; do [ -s \"$d/$2.$e\" ] || { echo \"$2.$e not in the shard\" >&2; exit 9; }; done\n"
      "grep -q '^Output completed.  Verifying' \"$d/$2.log\" || { echo \"$2.log incomplete\" >&2; exit 9; }\n"
      "[ \"$(sed -n 2p \"$d/$2.txt\")\" = \"$3\" ] || { echo \"$2.txt not the vertices\" >&2; exit 9; }\n"
      "rm -rf \"$d\"\n"
      "exec " CORELIST_PATH " \"$@\"\n");
  std::vector<std::string> shard;
  for (int cell = 500; cell < cells; ++cell) shard.push_back("s001/c000" + std::to_string(cell));
  RunResult result = chunk(shard, front);
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  EXPECT_EQ(result.standard_output, "chunk.sh: 20 cells: 20 done, 0 skipped, 0 failed\n");
  EXPECT_EQ(expect_records_with_results("s001").size(), 20u);
}

// A Slurm task: its lines of the list (the last chunk ends with the list),
// the trial first, its cell log named after the task, the summary last.
// Slurm runs its own copy of cells.sbatch, away from the workflow's other
// scripts: the task finds them through CORE_WORKFLOW_DIR, and without it
// ends with 2 before any cell.
TEST_F(WorkflowScripts, ArrayTaskRunsItsLinesIntoItsOwnCellLog) {
  const fs::path spool = dir / "spool" / "job77";
  fs::create_directories(spool);
  fs::copy_file(scripts / "cells.sbatch", spool / "slurm_script");
  const std::string manifest = read_file(dir / "run" / "run.txt");
  const std::string run_id = manifest.substr(4, manifest.find('\n') - 4);
  const auto task_of = [&](const std::string& workflow_dir, const std::string& submitted_run = "") {
    RunOptions options;
    options.environment = script_environment();
    const std::vector<std::string> task_environment = {
        "SLURM_ARRAY_JOB_ID=77", "SLURM_ARRAY_TASK_ID=1",
        "SLURM_SUBMIT_DIR=" + (dir / "run").string(), "SLURM_CPUS_PER_TASK=3",
        "SLURM_RESTART_COUNT=2", "CORE_WORKFLOW_DIR=" + workflow_dir, "CORE_RUN=" + submitted_run};
    options.environment.insert(options.environment.end(), task_environment.begin(),
                               task_environment.end());
    return run({"sh", (spool / "slurm_script").string()}, {"cells.txt", "300"}, spool, options);
  };
  RunResult lost = task_of("");
  EXPECT_EQ(lost.exit_code, 2);
  EXPECT_NE(lost.standard_error.find("cells.sbatch: task 77_1: CORE_WORKFLOW_DIR ('') names no "
                                     "directory with the workflow's cell.sh and chunk.sh"),
            std::string::npos)
      << lost.standard_error;
  EXPECT_FALSE(fs::exists(dir / "run" / "logs"));
  // Submitted for a run that the directory no longer holds (gen.sh --force
  // while the job waited): no cell of the new run is run under the old
  // submission's chunks.
  RunResult other = task_of(scripts.string(), "voronoi1-n300-seed7-shard500");
  EXPECT_EQ(other.exit_code, 2);
  EXPECT_NE(other.standard_error.find("cells.sbatch: task 77_1: submitted for run voronoi1-n300-seed7-shard500, "
                                      "which this directory no longer holds"),
            std::string::npos)
      << other.standard_error;
  EXPECT_NE(other.standard_error.find("holds run " + run_id + " now"), std::string::npos) << other.standard_error;
  EXPECT_FALSE(fs::exists(dir / "run" / "logs"));

  RunResult task = task_of(scripts.string(), run_id);
  EXPECT_EQ(task.exit_code, 0) << task.standard_error;
  const std::string& out = task.standard_output;
  EXPECT_EQ(out.rfind("cells.sbatch: task 77_1 (run 3) on ", 0), 0u) << out;
  EXPECT_NE(out.find(", 3 CPUs: lines 301-520 of cells.txt (220 cells), "), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.find('\n') + 1),
            "cells.sbatch: task 77_1: 220 cells: 220 done, 0 skipped, 0 failed\n");
  EXPECT_EQ(names_in(dir / "run" / "logs"), std::set<std::string>{"77_1.2.cells"});
  // Its packs carry the cell log's name and a worker of its 3.
  for (const char* shard : {"s000", "s001"}) {
    for (const std::string& name : names_in(dir / "run" / shard)) {
      if (name.rfind("results-", 0) != 0) continue;
      EXPECT_TRUE(std::regex_match(name, std::regex("results-77_1\\.2-[123]\\.[0-9]+\\.tar"))) << name;
    }
  }
  EXPECT_EQ(cell_log().size(), 220u);
  EXPECT_EQ(expect_records_with_results("s000").size(), 200u);
  EXPECT_EQ(expect_records_with_results("s001").size(), 20u);
  EXPECT_EQ(names_in(dir / "tmp"), std::set<std::string>{});

  // A task of a later wave: its array's task 1 is the plan's task 2 + 1.
  RunOptions options;
  options.environment = script_environment();
  for (const std::string& variable : std::vector<std::string>{"SLURM_ARRAY_JOB_ID=78", "SLURM_ARRAY_TASK_ID=1", "SLURM_SUBMIT_DIR=" + (dir / "run").string(),
                                                              "CORE_WORKFLOW_DIR=" + scripts.string()}) {
    options.environment.push_back(variable);
  }
  RunResult wave = run({"sh", (spool / "slurm_script").string()}, {"cells.txt", "100", "2"}, spool, options);
  EXPECT_EQ(wave.exit_code, 0) << wave.standard_error;
  EXPECT_NE(wave.standard_output.find(": lines 301-400 of cells.txt (100 cells), "), std::string::npos)
      << wave.standard_output;
  EXPECT_NE(wave.standard_output.find("cells.sbatch: task 78_1: 100 cells: 0 done, 100 skipped, 0 failed\n"),
            std::string::npos)
      << wave.standard_output;
}

// TERM to the runner while its workers compute: exit code 143, no cell
// recorded without its whole results, each cell under way stopped with its
// line in the cell log, and nothing left in TMPDIR.
TEST_F(WorkflowScripts, TermStopsTheRunnerWithNoCellHalfDone) {
  std::vector<std::string> command = {"sh", (scripts / "chunk.sh").string(), "cells.txt", "1",
                                      std::to_string(cells)};
  // Four workers of 130 cells, a pack of 100 each first: past 430 of the
  // 520 cells one worker at least has its pack recorded, and every worker
  // with cells left waits in one.
  std::vector<std::string> environment = gated_environment(3 * 430);
  environment.push_back("CELL_WORKERS=4");
  const int null = open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  const std::string out = (dir / "out").string();
  const std::string err = (dir / "err").string();
  const pid_t runner = start_process(command, dir / "run", null, out.c_str(), err.c_str(), environment);
  close(null);
  ASSERT_TRUE(gate_reached());
  ASSERT_GT(records_in("s000"), 0u);
  ASSERT_EQ(kill(runner, SIGTERM), 0);
  // A worker's trap comes once its running program has ended.
  open_gate();
  EXPECT_EQ(wait_for_exit(runner), 143) << read_file(err);

  const std::size_t recorded =
      expect_records_with_results("s000").size() + expect_records_with_results("s001").size();
  EXPECT_LT(recorded, static_cast<std::size_t>(cells));
  EXPECT_EQ(names_in(dir / "tmp"), std::set<std::string>{});
  // No pack cut short is left.
  for (const char* shard : {"s000", "s001"}) EXPECT_EQ(strays_in(shard), std::set<std::string>{});
  std::size_t stopped = 0, logged_recorded = 0;
  std::set<std::string> logged;
  for (const auto& fields : cell_log()) {
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_TRUE(logged.insert(fields[0]).second) << fields[0] << " logged twice";
    if (fields[4] == "143") {
      ++stopped;
      EXPECT_EQ(fields[5].rfind("stopped by a signal", 0), 0u) << fields[5];
      if (fields[5] == "stopped by a signal after its record") ++logged_recorded;
    } else {
      EXPECT_EQ(fields[4] + " " + fields[5], "0 recorded");
      ++logged_recorded;
    }
  }
  EXPECT_GE(stopped, 1u);
  EXPECT_EQ(logged_recorded, recorded);
  EXPECT_NE(read_file(err).find("stopped by a signal"), std::string::npos);
  EXPECT_EQ(read_file(dir / "out"), "chunk.sh: " + std::to_string(cells) + " cells: " +
                                        std::to_string(recorded) + " done, 0 skipped, " +
                                        std::to_string(cells - recorded) + " failed\n");
}

// USR1, which Slurm sends before a task's time limit (submit.sh asks for
// it): each worker ends the programs of the cell it computes, however long
// they would take (here they would wait at the gate for ever), starts no
// other, and packs and records all it computed before. At most the cells
// in flight, one a worker, are lost; no cell is half done, and the next
// run goes on from there.
TEST_F(WorkflowScripts, UsrOneStopsTheRunnerCleanlyBeforeTheTimeLimit) {
  std::vector<std::string> command = {"sh", (scripts / "chunk.sh").string(), "cells.txt", "1",
                                      std::to_string(cells)};
  std::vector<std::string> environment = gated_environment(3 * 430);
  environment.push_back("CELL_WORKERS=4");
  const int null = open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  const std::string out = (dir / "out").string();
  const std::string err = (dir / "err").string();
  const pid_t runner = start_process(command, dir / "run", null, out.c_str(), err.c_str(), environment);
  close(null);
  ASSERT_TRUE(gate_reached());
  ASSERT_EQ(kill(runner, SIGUSR1), 0);
  // The gate stays shut: the runner must end without the cells in flight.
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 3000 && ended == 0; ++i) {
    ended = waitpid(runner, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ended, runner) << "USR1 waited for the cells in flight";
  open_gate();
  if (ended != runner) waitpid(runner, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << read_file(err);

  const std::size_t recorded =
      expect_records_with_results("s000").size() + expect_records_with_results("s001").size();
  EXPECT_LT(recorded, static_cast<std::size_t>(cells));
  EXPECT_GE(recorded, 430u - 4);  // every cell computed before the cells in flight
  EXPECT_EQ(names_in(dir / "tmp"), std::set<std::string>{});
  for (const char* shard : {"s000", "s001"}) EXPECT_EQ(strays_in(shard), std::set<std::string>{});
  std::size_t logged = 0, in_flight = 0;
  for (const auto& fields : cell_log()) {
    ASSERT_EQ(fields.size(), 6u);
    const std::string told = fields[4] + " " + fields[5];
    if (told == "143 stopped before the time limit (USR1), not recorded") {
      ++in_flight;
      continue;
    }
    EXPECT_EQ(told, "0 recorded") << fields[0];
    ++logged;
  }
  EXPECT_EQ(logged, recorded);
  EXPECT_GE(in_flight, 1u);
  EXPECT_LE(in_flight, 4u) << "more lost than one cell a worker";
  EXPECT_EQ(read_file(dir / "out"),
            "chunk.sh: " + std::to_string(cells) + " cells: " + std::to_string(recorded) +
                " done, 0 skipped, " + std::to_string(cells - recorded) +
                " failed (stopped before the time limit: USR1; the cells left are run by the next "
                "attempt)\n")
      << read_file(err);

  RunResult next = script("chunk.sh", {"cells.txt", "1", std::to_string(cells)});
  EXPECT_EQ(next.exit_code, 0) << next.standard_error;
  EXPECT_EQ(next.standard_output, "chunk.sh: " + std::to_string(cells) + " cells: " +
                                      std::to_string(cells - recorded) + " done, " +
                                      std::to_string(recorded) + " skipped, 0 failed\n");
}

// Two attempts of one chunk at once, as Slurm makes them when it requeues
// a task whose first attempt still runs behind a network cut: the second
// waits on the chunk's claim, then goes on from the first one's records.
// Every cell has one record, and its results are of the attempt that
// recorded it.
TEST_F(WorkflowScripts, ASecondAttemptOfAChunkWaitsForTheFirstAndRecordsNoCellTwice) {
  // Two workers of 260 cells, packs of 100: past 300 cells a pack is in.
  const pid_t first = start_attempt("first", gated_environment(3 * 300));
  ASSERT_TRUE(gate_reached());
  ASSERT_GT(first_records(), 0u);
  const pid_t second = start_attempt("second");
  // The first attempt goes on once the second waits on its claim.
  for (int i = 0; i < 6000; ++i) {
    if (read_file(dir / "second.err").find(" is held by first ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  open_gate();
  EXPECT_EQ(wait_for_exit(first), 0) << read_file(dir / "first.err");
  EXPECT_EQ(wait_for_exit(second), 0) << read_file(dir / "second.err");
  EXPECT_NE(read_file(dir / "second.err").find("claims/cells.txt.1-520 is held by first "), std::string::npos)
      << read_file(dir / "second.err");
  EXPECT_EQ(expect_records_with_results("s000").size() + expect_records_with_results("s001").size(),
            static_cast<std::size_t>(cells));
  for (const char* shard : {"s000", "s001"}) {
    expect_results_of_the_recording_attempt(shard);
    EXPECT_EQ(strays_in(shard), std::set<std::string>{});
  }
  EXPECT_EQ(claims(), std::set<std::string>{});
  EXPECT_EQ(names_in(dir / "tmp"), std::set<std::string>{});
}

// An attempt whose claim another took over (its heartbeat had stopped: the
// node stalled) records no more from then on, but for a record already
// under way in each worker, and ends with 1; the next run does the rest.
TEST_F(WorkflowScripts, AnAttemptWhoseClaimWasTakenOverRecordsNoMore) {
  const pid_t first = start_attempt("first", gated_environment(3 * 300));
  ASSERT_TRUE(gate_reached());
  ASSERT_GT(first_records(), 0u);
  write_file(dir / "run" / "claims" / "taken", "taker somewhere 1\n");
  fs::rename(dir / "run" / "claims" / "taken", dir / "run" / "claims" / "cells.txt.1-520");
  const std::size_t at_loss = records_in("s000") + records_in("s001");
  open_gate();
  EXPECT_EQ(wait_for_exit(first), 1);
  const std::size_t after = records_in("s000") + records_in("s001");
  EXPECT_LE(after, at_loss + 2) << "two workers, one record each under way";
  EXPECT_LT(after, static_cast<std::size_t>(cells));
  EXPECT_NE(read_file(dir / "first.err").find("names taker somewhere 1 now: worker "), std::string::npos)
      << read_file(dir / "first.err");
  // The taker's claim is its own: the losing attempt left it.
  EXPECT_EQ(read_file(dir / "run" / "claims" / "cells.txt.1-520"), "taker somewhere 1\n");
  fs::remove(dir / "run" / "claims" / "cells.txt.1-520");
  EXPECT_EQ(wait_for_exit(start_attempt("next")), 0) << read_file(dir / "next.err");
  EXPECT_EQ(expect_records_with_results("s000").size() + expect_records_with_results("s001").size(),
            static_cast<std::size_t>(cells));
  for (const char* shard : {"s000", "s001"}) expect_results_of_the_recording_attempt(shard);
  EXPECT_EQ(claims(), std::set<std::string>{});
}

// A claim whose holder ran on this very host and whose process is gone is
// stale at once, however young its heartbeat: the next attempt takes it
// over without waiting out the bound, and check.sh removes such a claim
// and says why, rather than calling it a run under way.
TEST_F(WorkflowScripts, AClaimWhoseHolderIsGoneFromThisHostIsStaleAtOnce) {
  const std::string here = this_host();
  const pid_t gone = gone_process();
  ASSERT_GT(gone, 0);
  const std::string holder = "killed-0 " + here + " " + std::to_string(gone);
  fs::create_directory(dir / "run" / "claims");
  write_file(dir / "run" / "claims" / "cells.txt.1-520", holder + "\n");

  EXPECT_EQ(wait_for_exit(start_attempt("next")), 0) << read_file(dir / "next.err");
  const std::string said = read_file(dir / "next.err");
  EXPECT_NE(said.find("over from " + holder + ": its process is gone from this host"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find(" is held by "), std::string::npos) << said;
  EXPECT_EQ(claims(), std::set<std::string>{});

  write_file(dir / "run" / "claims" / "cells.txt.1-20", holder + "\n");
  RunResult check = script("check.sh", {std::to_string(cells)});
  EXPECT_EQ(check.exit_code, 0) << check.standard_error;
  EXPECT_NE(check.standard_error.find("check: note: claims/cells.txt.1-20 of " + holder + ", its process " +
                                      std::to_string(gone) + " is gone from this host, removed"),
            std::string::npos)
      << check.standard_error;
  EXPECT_EQ(check.standard_error.find("a run is under way"), std::string::npos) << check.standard_error;
  EXPECT_EQ(claims(), std::set<std::string>{});
}

// What a killed run left: its claim, silent for 10 minutes, is taken over
// at once, with its unfinished pack, and its scratch directory on this host
// goes; a live run's, and another host's, stay. check.sh then removes a
// stale claim and names a live one.
TEST_F(WorkflowScripts, AKilledRunsClaimPackAndScratchAreCleared) {
  const std::string here = this_host();
  const pid_t gone = gone_process();
  ASSERT_GT(gone, 0);
  const fs::path tmp = dir / "tmp";
  const std::vector<std::string> killed = {"chunk-" + here + "-" + std::to_string(gone) + ".AbCdEf",
                                           "cell-" + here + "-" + std::to_string(gone) + ".GhIjKl"};
  const std::set<std::string> kept = {"chunk-" + here + "-" + std::to_string(getpid()) + ".MnOpQr",
                                      "chunk-elsewhere-" + std::to_string(gone) + ".StUvWx"};
  for (const std::string& name : killed) fs::create_directory(tmp / name);
  for (const std::string& name : kept) fs::create_directory(tmp / name);
  for (const std::string& name : killed) write_file(tmp / name / "c000001.m", "left\n");
  for (const std::string& name : kept) write_file(tmp / name / "c000001.m", "left\n");
  ASSERT_EQ(names_in(tmp).size(), 4u);
  fs::create_directory(dir / "run" / "claims");
  write_file(dir / "run" / "claims" / "cells.txt.1-520", "killed-0 " + here + " 1\n");
  write_file(dir / "run" / "s000" / "results-killed-0-1.1.tar.part", "torn");
  // A live run's pack under way stays: only the old holder's go.
  const std::set<std::string> live_part = {"results-live-0-1.1.tar.part"};
  write_file(dir / "run" / "s000" / "results-live-0-1.1.tar.part", "under way");
  write_file(dir / "run" / "s001" / "results-live-0-1.1.tar.part", "under way");
  shell("touch -d '-10 minutes' claims/cells.txt.1-520");

  EXPECT_EQ(wait_for_exit(start_attempt("next")), 0) << read_file(dir / "next.err");
  EXPECT_NE(read_file(dir / "next.err").find("over from killed-0 " + here + " 1: no heartbeat for 6"),
            std::string::npos)
      << read_file(dir / "next.err");
  EXPECT_EQ(names_in(tmp), kept);
  EXPECT_EQ(strays_in("s000"), live_part);
  EXPECT_EQ(expect_records_with_results("s000").size() + expect_records_with_results("s001").size(),
            static_cast<std::size_t>(cells));
  EXPECT_EQ(claims(), std::set<std::string>{});

  write_file(dir / "run" / "claims" / "lists.failed.txt.1-9", "killed-1 " + here + " 1\n");
  write_file(dir / "run" / "s001" / "results-killed-1-2.1.tar.part", "torn");
  shell("touch -d '-3 minutes' claims/lists.failed.txt.1-9");
  write_file(dir / "run" / "claims" / "cells.txt.1-20", "live-0 " + here + " 1\n");
  RunResult check = script("check.sh", {std::to_string(cells)});
  EXPECT_EQ(check.exit_code, 0) << check.standard_error;
  EXPECT_NE(check.standard_error.find("check: note: claims/lists.failed.txt.1-9 of killed-1 " + here +
                                      " 1, silent for 18"),
            std::string::npos)
      << check.standard_error;
  EXPECT_NE(check.standard_error.find("check: note: claims/cells.txt.1-20 is held by live-0 " + here +
                                      " 1 (its heartbeat "),
            std::string::npos)
      << check.standard_error;
  EXPECT_EQ(claims(), std::set<std::string>{"cells.txt.1-20"});
  EXPECT_EQ(strays_in("s001"), live_part);
}

// A live run's heartbeat keeps its claim young however long the run
// goes on: a second attempt waits for it past the bound, and takes
// nothing over. (sleep twenty times as fast: a heartbeat each half second.)
TEST_F(WorkflowScripts, ALiveRunsHeartbeatKeepsItsClaimPastTheBound) {
  first_cells_list(20);
  std::vector<std::string> environment = gated_environment(0);
  fast_sleep(dir / "gated");
  // A heartbeat every half second against a bound of 6 s, which the file
  // system's whole seconds shorten by one: a wide margin on a busy machine.
  environment.push_back("CLAIM_STALE=6");
  const pid_t first = start_attempt("first", environment, "list.txt", 20);
  ASSERT_TRUE(gate_reached());
  const pid_t second = start_attempt("second", environment, "list.txt", 20);
  EXPECT_EQ(wait_to_say(dir / "second.err", {" is held by first "}), " is held by first ")
      << read_file(dir / "second.err");
  // The claim is older than the bound now: only its heartbeat keeps it.
  std::this_thread::sleep_for(std::chrono::seconds(8));
  EXPECT_EQ(read_file(dir / "second.err").find("took the claim"), std::string::npos)
      << read_file(dir / "second.err");
  open_gate();
  EXPECT_EQ(exit_within(first, 30), 0) << read_file(dir / "first.err");
  EXPECT_EQ(exit_within(second, 30), 0) << read_file(dir / "second.err");
  EXPECT_EQ(read_file(dir / "first.out"), "chunk.sh: 20 cells: 20 done, 0 skipped, 0 failed\n");
  EXPECT_EQ(read_file(dir / "second.out"), "chunk.sh: 20 cells: 0 done, 20 skipped, 0 failed\n");
  EXPECT_EQ(expect_records_with_results("s000").size(), 20u);
  EXPECT_EQ(claims(), std::set<std::string>{});
}

// A claim's age is the file system's clock against its heartbeat, either
// way: one dated ahead by more than the bound (touched by a node whose
// clock is far off) is as stale as one silent for that long, and the
// clock of the node that judges it changes nothing. chunk.sh and check.sh
// judge alike.
TEST_F(WorkflowScripts, AClaimsAgeIsTheFileSystemsClockEitherWay) {
  if (std::string(FAULT_PRELOAD_PATH).empty()) GTEST_SKIP() << "no fault layer in a static build";
  const struct {
    const char* what;
    int shift;  // the judging node's clock, this many seconds off
    int ahead;  // the claim's heartbeat, this many seconds ahead of the file system's clock
    bool stale;
  } cases[] = {
      {"just touched", 0, 0, false},
      {"just touched, the node's clock an hour ahead", 3600, 0, false},
      {"just touched, the node's clock an hour behind", -3600, 0, false},
      {"a minute ahead: within the bound", 0, 60, false},
      {"silent for 10 minutes", 0, -600, true},
      {"silent for 10 minutes, the node's clock as far behind", -600, -600, true},
      {"10 minutes ahead", 0, 600, true},
      {"10 minutes ahead, the node's clock as far ahead", 600, 600, true},
  };
  first_cells_list(2);
  const fs::path claim = dir / "run" / "claims" / "list.txt.1-2";
  const std::string holder = "live-0 elsewhere 1";
  fs::create_directories(claim.parent_path());
  fast_sleep(dir / "fast");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> environment = script_environment((dir / "fast").string());
    environment.insert(environment.end(),
                       {preload_entry(), "FAULT_CLOCK_SHIFT=" + std::to_string(c.shift),
                        "ASAN_OPTIONS=verify_asan_link_order=0"});
    write_file(claim, holder + "\n");
    ASSERT_TRUE(age_file(claim, -c.ahead, dir / "run"));
    RunResult check = script("check.sh", {"--partial", std::to_string(cells)}, "", environment);
    EXPECT_EQ(check.exit_code, 0) << check.standard_error;
    EXPECT_NE(check.standard_error.find(
                  c.stale ? "claims/list.txt.1-2 of " + holder + ", silent for "
                          : "claims/list.txt.1-2 is held by " + holder + " (its heartbeat "),
              std::string::npos)
        << check.standard_error;
    EXPECT_EQ(claims(), c.stale ? std::set<std::string>{} : std::set<std::string>{"list.txt.1-2"});

    write_file(claim, holder + "\n");
    ASSERT_TRUE(age_file(claim, -c.ahead, dir / "run"));
    for (const fs::path& old :
         {dir / "run" / "logs" / "next.cells", dir / "next.out", dir / "next.err"})
      fs::remove(old);
    const pid_t next = start_attempt("next", environment, "list.txt", 2);
    const std::string said = wait_to_say(
        dir / "next.err",
        {" is held by " + holder + " ",
         "took the claim " + claim.string() + " over from " + holder + ": no heartbeat for "});
    if (c.stale) {
      EXPECT_EQ(said.rfind("took the claim ", 0), 0u) << read_file(dir / "next.err");
      EXPECT_EQ(exit_within(next, 30), 0) << read_file(dir / "next.err");
      EXPECT_EQ(claims(), std::set<std::string>{});
    } else {
      EXPECT_EQ(said, " is held by " + holder + " ") << read_file(dir / "next.err");
      kill(next, SIGTERM);
      EXPECT_EQ(exit_within(next, 30), 143) << read_file(dir / "next.err");
      EXPECT_EQ(read_file(claim), holder + "\n");
    }
    fs::remove(claim);
  }
}

// TERM to a worker while it writes a pack: the pack cut short goes with
// it, and no cell of it is recorded. (The fault layer stops the worker at
// its first write of the pack, and the signal lands meanwhile.)
TEST_F(WorkflowScripts, TermWhileAPackIsWrittenLeavesNoPartOfIt) {
  if (std::string(FAULT_PRELOAD_PATH).empty()) GTEST_SKIP() << "no fault layer in a static build";
  first_cells_list(1);
  std::vector<std::string> environment = script_environment();
  environment.insert(environment.end(), {preload_entry(), "FAULT_STOP_AT=write:1:results-*",
                                         "ASAN_OPTIONS=verify_asan_link_order=0"});
  const pid_t runner = start_attempt("first", environment, "list.txt", 1);
  const pid_t worker = stopped_process(" cells --log ");
  ASSERT_GT(worker, 0) << read_file(dir / "first.err");
  EXPECT_TRUE(fs::exists(dir / "run" / "s000" / "results-first-1.1.tar.part"));
  ASSERT_EQ(kill(worker, SIGTERM), 0);
  ASSERT_EQ(kill(worker, SIGCONT), 0);
  EXPECT_EQ(exit_within(runner, 30), 1) << read_file(dir / "first.err");
  EXPECT_EQ(read_file(dir / "first.out"), "chunk.sh: 1 cells: 0 done, 0 skipped, 1 failed\n");
  EXPECT_EQ(strays_in("s000"), std::set<std::string>{});
  EXPECT_EQ(records_in("s000"), 0u);
  const auto logged = cell_log_of("s000/c000000");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0][4] + " " + logged[0][5], "143 stopped by a signal, not recorded");
  EXPECT_EQ(claims(), std::set<std::string>{});
}

// results.sh on result packs made by hand: the newest pack of the shard
// that holds the cell gives its results; a newer pack without it, or one
// still being written (.part), does not count.
TEST(ResultsScript, TheNewestPackThatHoldsTheCellGivesItsResults) {
#ifdef _WIN32
  GTEST_SKIP() << "the workflow scripts are for sh";
#endif
  TempDir dir;
  const fs::path shard = dir / "s000";
  fs::create_directory(shard);
  const auto now = fs::file_time_type::clock::now();
  // Each pack: its name, the cells it holds, the text of their results,
  // and its age in seconds.
  struct Pack {
    const char* name;
    std::vector<std::string> cells;
    const char* text;
    int age;
  };
  const Pack packs[] = {
      {"results-1_0.0-1.1.tar", {"c000001", "c000002"}, "older", 300},
      {"results-2_0.0-1.1.tar", {"c000001"}, "newer", 200},
      {"results-3_0.0-1.1.tar", {"c000003"}, "newest", 100},
      {"results-4_0.0-1.1.tar.part", {"c000001"}, "unfinished", 0},
  };
  for (const Pack& pack : packs) {
    const fs::path files = dir / "files";
    fs::remove_all(files);
    fs::create_directory(files);
    std::string names;
    for (const std::string& cell : pack.cells) {
      for (const char* extension : {".m", ".txt", ".asc", ".log"}) {
        write_file(files / (cell + extension), std::string(pack.text) + " " + cell + extension + "\n");
        names += " " + cell + extension;
      }
    }
    RunResult made = run({"sh", "-c", "tar --format=ustar -cf ../s000/" + std::string(pack.name) + names},
                         {}, files);
    ASSERT_EQ(made.exit_code, 0) << made.standard_error;
    fs::last_write_time(shard / pack.name, now - std::chrono::seconds(pack.age));
  }
  const fs::path results = fs::path(WORKFLOW_DIR) / "results.sh";
  auto results_sh = [&](const std::vector<std::string>& arguments) {
    return run({"sh", results.string()}, arguments, dir.path());
  };

  struct Case {
    const char* cell;
    int code;
    const char* text;  // of its results; nullptr: none
  };
  const Case cases[] = {
      {"s000/c000001", 0, "newer"},
      {"s000/c000002", 0, "older"},
      {"s000/c000003", 0, "newest"},
      {"s000/c000004", 1, nullptr},
      {"s009/c000001", 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    RunResult shown = results_sh({c.cell});
    EXPECT_EQ(shown.exit_code, c.code) << shown.standard_error;
    if (c.text == nullptr) {
      EXPECT_EQ(shown.standard_output, "");
      continue;
    }
    const std::string cell = std::string(c.cell).substr(5);
    std::string expected;
    for (const char* extension : {".m", ".txt", ".asc", ".log"}) {
      expected += "==> " + cell + extension + " <==\n" + c.text + " " + cell + extension + "\n";
    }
    EXPECT_EQ(shown.standard_output, expected);

    const fs::path into = dir / ("into-" + cell);
    fs::create_directory(into);
    RunResult extracted = results_sh({"--extract", c.cell, into.string()});
    EXPECT_EQ(extracted.exit_code, 0) << extracted.standard_error;
    EXPECT_EQ(names_in(into).size(), 4u);
    for (const char* extension : {".m", ".txt", ".asc", ".log"}) {
      EXPECT_EQ(read_file(into / (cell + extension)), std::string(c.text) + " " + cell + extension + "\n");
    }
  }
  EXPECT_EQ(results_sh({"c000001"}).exit_code, 2);
  EXPECT_EQ(results_sh({"--extract", "s000/c000001", (dir / "nowhere").string()}).exit_code, 2);

  // Every cell at once, by the same rule, each file whole.
  auto export_all = [&](const std::string& into) {
    return run({"sh", "-c", "exec \"$CORERUN\" export \"$0\" s000", into}, {}, dir.path());
  };
  auto expect_exported = [&](const fs::path& into, const std::map<std::string, std::string>& texts) {
    std::set<std::string> names;
    for (const auto& [cell, text] : texts) {
      for (const char* extension : {".m", ".txt", ".asc", ".log"}) {
        names.insert(cell + extension);
        EXPECT_EQ(read_file(into / "s000" / (cell + extension)), text + " " + cell + extension + "\n");
      }
    }
    EXPECT_EQ(names_in(into / "s000"), names);
  };
  RunResult exported = export_all("out");
  EXPECT_EQ(exported.exit_code, 0) << exported.standard_error;
  EXPECT_EQ(exported.standard_output, "export: 3 cells of 1 shards into out\n");
  expect_exported(dir / "out",
                  {{"c000001", "newer"}, {"c000002", "older"}, {"c000003", "newest"}});
  EXPECT_FALSE(fs::exists(dir / "out" / "run.txt")) << "no manifest here to go along";
  // The run's manifest goes along; a damaged one exports nothing.
  const std::string manifest =
      "run voronoi1-n5-seed3-shard5\n"
      "generator gen.sh voronoi1: N points of the unit cube from SEED, their Voronoi cells\n"
      "cells 5\nseed 3\ncells-per-shard 5\n";
  write_file(dir / "run.txt", manifest);
  EXPECT_EQ(export_all("with-run").exit_code, 0);
  EXPECT_EQ(read_file(dir / "with-run" / "run.txt"), manifest);
  write_file(dir / "run.txt", "run voronoi1-n5-seed3-shard5\n");
  const RunResult damaged = export_all("damaged");
  EXPECT_EQ(damaged.exit_code, 2);
  EXPECT_NE(damaged.standard_error.find("run.txt is damaged"), std::string::npos) << damaged.standard_error;
  EXPECT_FALSE(fs::exists(dir / "damaged" / "s000"));

  // One archive of the same results, the manifest its first member: tar
  // unpacks it into the same tree.
  write_file(dir / "run.txt", manifest);
  auto corerun_here = [&](const std::vector<std::string>& arguments) {
    return run({"sh", "-c", "exec \"$CORERUN\" \"$@\"", "corerun"}, arguments, dir.path());
  };
  RunResult archived = corerun_here({"export", "--tar", "all.tar", "s000"});
  EXPECT_EQ(archived.exit_code, 0) << archived.standard_error;
  EXPECT_EQ(archived.standard_output, "export: 3 cells of 1 shards into all.tar\n");
  fs::create_directory(dir / "unpacked");
  RunResult listing = run({"tar", "-tf", (dir / "all.tar").string()}, {}, dir.path());
  EXPECT_EQ(listing.standard_output.rfind("run.txt\ns000/c00000", 0), 0u) << listing.standard_output;
  ASSERT_EQ(run({"tar", "-xf", (dir / "all.tar").string()}, {}, dir / "unpacked").exit_code, 0);
  expect_exported(dir / "unpacked", {{"c000001", "newer"}, {"c000002", "older"}, {"c000003", "newest"}});
  EXPECT_EQ(read_file(dir / "unpacked" / "run.txt"), manifest);
  EXPECT_EQ(names_in(dir / "unpacked"), (std::set<std::string>{"run.txt", "s000"}));
  // The same results give the same bytes.
  ASSERT_EQ(corerun_here({"export", "--tar", "again.tar", "s000"}).exit_code, 0);
  EXPECT_EQ(read_file(dir / "again.tar"), read_file(dir / "all.tar"));
  // An archive that cannot be written leaves nothing.
  EXPECT_EQ(corerun_here({"export", "--tar", "nowhere/all.tar", "s000"}).exit_code, 2);
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  fs::remove(dir / "run.txt");

  // The cells of a list only, in a tree or an archive; a listed cell
  // without results is told, with exit code 1.
  write_file(dir / "some.txt", "s000/c000003\ns000/c000009\ns000/c000001\n");
  RunResult some = corerun_here({"export", "--cells", "some.txt", "some"});
  EXPECT_EQ(some.exit_code, 1) << some.standard_error;
  EXPECT_EQ(some.standard_output, "export: 2 cells of 1 shards into some, 1 listed without results\n");
  expect_exported(dir / "some", {{"c000001", "newer"}, {"c000003", "newest"}});
  RunResult some_tar = corerun_here({"export", "--tar", "--cells", "some.txt", "some.tar"});
  EXPECT_EQ(some_tar.exit_code, 1) << some_tar.standard_error;
  fs::create_directory(dir / "some-unpacked");
  ASSERT_EQ(run({"tar", "-xf", (dir / "some.tar").string()}, {}, dir / "some-unpacked").exit_code, 0);
  expect_exported(dir / "some-unpacked", {{"c000001", "newer"}, {"c000003", "newest"}});
  EXPECT_EQ(corerun_here({"export", "--cells", "missing.txt", "none"}).exit_code, 2);

  // The newest pack of c000002 torn: its results are none, never the
  // older pack's.
  const fs::path files = dir / "files";
  fs::remove_all(files);
  fs::create_directory(files);
  for (const char* extension : {".m", ".txt", ".asc", ".log"}) {
    write_file(files / (std::string("c000002") + extension), std::string(5000, 't'));
  }
  ASSERT_EQ(run({"sh", "-c",
                 "tar --format=ustar -cf ../s000/results-5_0.0-1.1.tar c000002.m c000002.txt "
                 "c000002.asc c000002.log"},
                {}, files)
                .exit_code,
            0);
  const fs::path torn = shard / "results-5_0.0-1.1.tar";
  fs::resize_file(torn, 6500);  // inside c000002.txt
  fs::last_write_time(torn, now - std::chrono::seconds(50));
  RunResult shown = results_sh({"s000/c000002"});
  EXPECT_EQ(shown.exit_code, 2);
  EXPECT_EQ(shown.standard_output, "");
  EXPECT_NE(shown.standard_error.find("results-5_0.0-1.1.tar, is torn: it ends inside c000002.txt"),
            std::string::npos)
      << shown.standard_error;
  exported = export_all("out2");
  EXPECT_EQ(exported.exit_code, 1);
  EXPECT_EQ(exported.standard_output,
            "export: 2 cells of 1 shards into out2, 1 left out (their newest pack is torn)\n");
  expect_exported(dir / "out2", {{"c000001", "newer"}, {"c000003", "newest"}});

  // A pack that cannot be read (here a directory of that name) may hold
  // any cell: neither command shows an older pack's results in its place.
  fs::create_directory(shard / "results-6_0.0-1.1.tar");
  shown = results_sh({"s000/c000003"});
  EXPECT_EQ(shown.exit_code, 2);
  EXPECT_EQ(shown.standard_output, "");
  EXPECT_NE(shown.standard_error.find("results-6_0.0-1.1.tar cannot be read"), std::string::npos)
      << shown.standard_error;
  EXPECT_EQ(export_all("out3").exit_code, 2);
}

}  // namespace
}  // namespace core::testing
