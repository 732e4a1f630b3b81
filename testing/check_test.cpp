// check.sh on small run directories made by hand: five cells in two shards,
// with their result packs, list files and cell logs as chunk.sh and cell.sh
// leave them, and one change to that good run per case. No geometry program
// runs: the results are a few lines each, with volumes that sum to 1, packed
// by tar.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/tool_run.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;

struct Cell {
  const char* path;  // SHARD/CELL
  const char* vertices;
  const char* volume;
};

const Cell good_cells[] = {
    {"s000/c000000", "20", "0.4"}, {"s000/c000001", "24", "0.3"}, {"s000/c000002", "18", "0.1"},
    {"s001/c000003", "27", "0.1"}, {"s001/c000004", "22", "0.1"},
};

std::string record(const Cell& cell) {
  return std::string(cell.path).substr(5) + "," + cell.vertices + "," + cell.volume + "\r\n";
}

std::string cell_name(const std::string& path) { return path.substr(path.find('/') + 1); }

// One line of a cell log.
std::string attempt(const char* path, const char* host, const char* exit, const char* reason) {
  return std::string(path) + "\t" + host + "\t1766152800.25\t1.50\t" + exit + "\t" + reason + "\n";
}

// A cell's four results, as cell.sh leaves them, into `dir` under bare names.
void write_results(const fs::path& dir, const Cell& cell) {
  const std::string stem = (dir / cell_name(cell.path)).string();
  write_file(stem + ".m", "{Polygon[{{0,0,0},{1,0,0},{0,1,0}}]}\n");
  write_file(stem + ".txt", std::string("3\n") + cell.vertices + "\n0 0 0\n1 0 0\n");
  write_file(stem + ".asc", "6\n1\n1\n1\n1\n1\n1\n");
  write_file(stem + ".log",
             std::string("\nConvex hull of ") + cell.vertices + " points in 3-d:\n\n" +
                 "  Approximate volume: " + cell.volume + "\n" +
                 "\nOutput completed.  Verifying that all points are below 2.2e-15 of\n" +
                 "all facets.  Will make 96 distance computations.\n");
}

void remove_results(const fs::path& dir, const std::string& cell) {
  for (const char* ending : {".m", ".txt", ".asc", ".log"}) fs::remove(dir / (cell + ending));
}

RunResult run_tar(const std::vector<std::string>& arguments, const fs::path& directory) {
  return run({"tar"}, arguments, directory);
}

// The result pack `pack` (SHARD/results-....tar) of the run: a tar of the
// results of `cells` that are in `from`, under bare names, made `age`
// seconds old; none when not one of them is there.
void write_pack(const fs::path& run, const std::string& pack, const fs::path& from,
                const std::vector<std::string>& cells, int age) {
  std::vector<std::string> arguments = {"--format=ustar", "-cf", (run / pack).string(), "-C",
                                        from.string(), "--"};
  const std::size_t options = arguments.size();
  for (const std::string& cell : cells) {
    for (const char* ending : {".m", ".txt", ".asc", ".log"}) {
      if (fs::exists(from / (cell + ending))) arguments.push_back(cell + ending);
    }
  }
  fs::remove(run / pack);
  if (arguments.size() == options) return;
  const RunResult made = run_tar(arguments, run);
  ASSERT_EQ(made.exit_code, 0) << made.standard_error;
  fs::last_write_time(run / pack, fs::file_time_type::clock::now() - std::chrono::seconds(age));
}

// The packs of the good run, oldest first: the second shard's cells were
// packed one by one, c000003 last, since its first attempt was stopped.
struct Pack {
  const char* name;
  std::vector<std::string> cells;
};
const Pack good_packs[] = {
    {"s000/results-7_0.0-1.0.tar", {"c000000", "c000001", "c000002"}},
    {"s001/results-7_1.0-1.0.tar", {"c000004"}},
    {"s001/results-7_1.1-c000003.tar", {"c000003"}},
};

// The good run's packs from the results in `stage`.
void write_packs(const fs::path& run, const fs::path& stage) {
  int age = 300;
  for (const Pack& pack : good_packs) {
    write_pack(run, pack.name, stage, pack.cells, age);
    age -= 100;
  }
}

// A run directory in which every cell is computed and recorded once; the
// second shard's cells were recorded out of order, and c000003 was stopped
// once before it was recorded in a later attempt. The results are made in
// `stage` and packed from there.
void write_good_run(const fs::path& run, const fs::path& stage) {
  std::string cells;
  for (const Cell& cell : good_cells) cells += std::string(cell.path) + "\n";
  write_file(run / "cells.txt", cells);
  fs::create_directory(run / "s000");
  fs::create_directory(run / "s001");
  for (const Cell& cell : good_cells) write_results(stage, cell);
  write_packs(run, stage);
  write_file(run / "s000" / "cells.ass",
             record(good_cells[0]) + record(good_cells[1]) + record(good_cells[2]));
  write_file(run / "s001" / "cells.ass", record(good_cells[4]) + record(good_cells[3]));
  fs::create_directory(run / "logs");
  write_file(run / "logs" / "7_0.0.cells",
             attempt("s000/c000000", "n1", "0", "recorded") +
                 attempt("s000/c000001", "n1", "0", "recorded") +
                 attempt("s000/c000002", "n1", "0", "recorded"));
  write_file(run / "logs" / "7_1.0.cells",
             attempt("s001/c000003", "n2", "143", "stopped by a signal") +
                 attempt("s001/c000004", "n2", "0", "recorded"));
  write_file(run / "logs" / "7_1.1.cells", attempt("s001/c000003", "n3", "0", "recorded"));
}

// Cuts the pack short `before` bytes ahead of the end of its member `name`.
void cut_pack(const fs::path& pack, const std::string& name, std::size_t before) {
  const std::string bytes = read_file(pack);
  const std::size_t header = bytes.find(name + std::string(1, '\0'));
  ASSERT_NE(header, std::string::npos) << name;
  const std::size_t size = std::stoul(bytes.substr(header + 124, 12), nullptr, 8);
  ASSERT_GT(size, before);
  write_file(pack, bytes.substr(0, header + 512 + size - before));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CheckScript : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the workflow scripts are for sh";
#endif
  }

  RunResult check(const std::vector<std::string>& arguments) {
    return run({"sh", (fs::path(WORKFLOW_DIR) / "check.sh").string()}, arguments,
               dir.path());
  }

  TempDir dir;
  TempDir stage;
};

TEST_F(CheckScript, FaultsOfARunWithTheCellsToRunAgainAndWhy) {
  const fs::path run = dir.path();
  const fs::path results = stage.path();
  const std::string repair =
      "records twice: repair.sh s000 s001 keeps one of each identical record and, of records that "
      "differ, the one its cell's results agree with (see docs/workflow.md)";
  // c000001 computed once more with other results, packed apart.
  const auto other_c000001 = [&](const std::string& pack, int age) {
    const fs::path other = results / "other";
    fs::create_directory(other);
    write_results(other, {"s000/c000001", "25", "0.15"});
    write_pack(run, pack, other, {"c000001"}, age);
  };
  struct Case {
    const char* what;
    std::function<void()> change;  // of the good run
    std::vector<std::string> arguments;
    int exit_code;
    std::string failed;    // failed.txt
    std::string key_line;  // once in check-faults.txt; empty: that file is empty
    std::string figures;   // how the line of figures ends
    std::string start = "check: 5 cells, ";  // and how it starts
    std::string note = "";  // standard error when nothing is at fault
  };
  const Case cases[] = {
      {"the good run", [] {}, {"5"}, 0, "", "", "faults 0, cells to run again 0: ok",
       "check: 5 cells, 5 computed, 5 records (5 cells recorded), volume sum 1.0000000000 "
       "(deviation "},
      // The first 3 cells, a trial of a run: their volumes tile part of the
      // box, and their sum is given, not held against 1.
      {"the first 3 cells", [] {}, {"3"}, 0, "", "", "faults 0, cells to run again 0: ok",
       "check: 3 cells, 3 computed, 3 records (3 cells recorded), volume sum 0.8000000000 of 3 "
       "of the 5 cells (checked once all are), "},
      // What corelist took out of a list file where no cut was safe (a
      // torn record, a Ctrl-Z) stands as a line of zero bytes: no record,
      // no fault.
      {"a line of zero bytes that corelist left",
       [&] {
         write_file(run / "s001" / "cells.ass",
                    record(good_cells[4]) + std::string(4, '\0') + "\r\n" + record(good_cells[3]));
       },
       {"5"}, 0, "", "", "faults 0, cells to run again 0: ok",
       "check: 5 cells, 5 computed, 5 records (5 cells recorded), volume sum 1.0000000000 "
       "(deviation "},
      {"a torn tail: the last record's CR without its LF",
       [&] { write_file(run / "s001" / "cells.ass", record(good_cells[4]) + "c000003,27,0.1\r"); },
       {"5"}, 1, "s001/c000003\n",
       "list file s001/cells.ass ends in a fragment, not a record: c000003,27,0.1\\r",
       "faults 2, cells to run again 1: FAILED"},
      {"a list file that ends in LF without CR",
       [&] { write_file(run / "s001" / "cells.ass", record(good_cells[4]) + "c000003,27,0.1\n"); },
       {"5"}, 1, "s001/c000003\n", "list file s001/cells.ass ends in a fragment",
       "faults 3, cells to run again 1: FAILED"},
      {"a record with half its cell's volume",
       [&] {
         write_file(run / "s000" / "cells.ass",
                    record(good_cells[0]) + "c000001,24,0.15\r\n" + record(good_cells[2]));
       },
       {"5"}, 1, "s000/c000001\n",
       "s000/c000001: its record (s000/cells.ass record 2) does not agree with its results "
       "(last attempt: exit 0 on host n1: recorded)",
       "faults 1, cells to run again 1: FAILED"},
      {"cells recorded twice, in both shards",
       [&] {
         const std::string first = read_file(run / "s000" / "cells.ass");
         write_file(run / "s000" / "cells.ass",
                    first + record(good_cells[0]) + record(good_cells[2]) + record(good_cells[0]));
         const std::string second = read_file(run / "s001" / "cells.ass");
         write_file(run / "s001" / "cells.ass", second + record(good_cells[3]));
       },
       {"5"}, 1, "s000/c000000\ns000/c000002\ns001/c000003\n", repair,
       "faults 4, cells to run again 3: FAILED"},
      // Results beside the packs, as loose files, are not a cell's results.
      {"a record whose cell has no results in a pack",
       [&] {
         remove_results(results, "c000002");
         write_packs(run, results);
         write_results(run / "s000", good_cells[2]);
       },
       {"5"}, 1, "s000/c000002\n",
       "s000/c000002: no results in any pack; its record (s000/cells.ass record 3) does not agree "
       "with its results (last attempt: exit 0 on host n1: recorded)",
       "faults 3, cells to run again 1: FAILED"},
      {"a results file missing from its pack",
       [&] {
         fs::remove(results / "c000004.asc");
         write_packs(run, results);
       },
       {"5"}, 1, "s001/c000004\n",
       "s001/c000004: s001/c000004.asc missing or empty (last attempt: exit 0 on host n2: recorded)",
       "faults 1, cells to run again 1: FAILED"},
      {"an empty results file in a pack",
       [&] {
         write_file(results / "c000001.m", "");
         write_packs(run, results);
       },
       {"5"}, 1, "s000/c000001\n",
       "s000/c000001: s000/c000001.m missing or empty (last attempt: exit 0 on host n1: recorded)",
       "faults 1, cells to run again 1: FAILED"},
      // Every fault of one cell on one line, which names the cell once.
      {"several faults of one cell",
       [&] {
         write_file(results / "c000003.m", "");
         write_file(results / "c000003.log", "QH6154 qhull precision error: initial simplex is flat\n");
         write_packs(run, results);
       },
       {"5"}, 1, "s001/c000003\n",
       "s001/c000003: s001/c000003.m missing or empty; qhull: QH6154 qhull precision error: initial "
       "simplex is flat; no volume in s001/c000003.log; qhull check Tv did not run; its record "
       "(s001/cells.ass record 2) does not agree with its results "
       "(last attempt: exit 0 on host n3: recorded)",
       "faults 6, cells to run again 1: FAILED"},
      {"a message of qhull in a log",
       [&] {
         const std::string log = read_file(results / "c000001.log");
         write_file(results / "c000001.log", log + "QH7088 qhull warning: the hull is nearly flat\n");
         write_packs(run, results);
       },
       {"5"}, 1, "s000/c000001\n",
       "s000/c000001: qhull: QH7088 qhull warning: the hull is nearly flat "
       "(last attempt: exit 0 on host n1: recorded)",
       "faults 1, cells to run again 1: FAILED"},
      // The last line of the cell in the last file counts, not an earlier
      // attempt in that file or in a file before it.
      {"a cell without a record whose last attempt found no core",
       [&] {
         write_file(run / "s001" / "cells.ass", record(good_cells[4]));
         remove_results(results, "c000003");
         write_packs(run, results);
         write_file(run / "logs" / "7_1.1.cells",
                    attempt("s001/c000003", "n3", "3", "qhull: QH6154 qhull precision error") +
                        attempt("s001/c000003", "n3", "2",
                                "core not found: corebat wrote its error content"));
       },
       {"5"}, 1, "s001/c000003\n",
       "s001/c000003: not computed, no record (last attempt: exit 2 on host n3: core not found: "
       "corebat wrote its error content)",
       "faults 2, cells to run again 1: FAILED"},
      {"a cell never attempted, its only log line cut short",
       [&] {
         write_file(run / "s001" / "cells.ass", record(good_cells[3]));
         remove_results(results, "c000004");
         write_packs(run, results);
         write_file(run / "logs" / "7_1.0.cells",
                    attempt("s001/c000003", "n2", "143", "stopped by a signal") +
                        "s001/c000004\tn2\t17661528");
       },
       {"5"}, 1, "s001/c000004\n", "s001/c000004: not computed, no record (never attempted)",
       "faults 2, cells to run again 1: FAILED"},
      {"a cell never attempted, no cell logs at all",
       [&] {
         fs::remove_all(run / "logs");
         write_file(run / "s000" / "cells.ass", record(good_cells[1]) + record(good_cells[2]));
       },
       {"5"}, 1, "s000/c000000\n", "s000/c000000: no record (never attempted)",
       "faults 1, cells to run again 1: FAILED"},
      {"--partial: a run stopped before the second shard",
       [&] {
         fs::remove(run / "s001" / "cells.ass");
         remove_results(results, "c000003");
         remove_results(results, "c000004");
         write_packs(run, results);
         fs::remove(run / "logs" / "7_1.0.cells");
         fs::remove(run / "logs" / "7_1.1.cells");
       },
       {"--partial", "5"}, 0, "s001/c000003\ns001/c000004\n", "",
       "faults 0, cells to run again 2: ok",
       "check --partial: 5 cells, 3 computed, 3 records (3 cells recorded), volume sum "
       "0.8000000000 "},
      {"--partial: a torn tail",
       [&] { write_file(run / "s001" / "cells.ass", record(good_cells[4]) + "c000003,27,0.1\r"); },
       {"--partial", "5"}, 1, "s001/c000003\n",
       "list file s001/cells.ass ends in a fragment, not a record: c000003,27,0.1\\r",
       "faults 1, cells to run again 1: FAILED", "check --partial: 5 cells, "},
      // A cell in two packs: the newer one (by time, not by name) holds its
      // results.
      {"a cell packed again: the older pack wrong, the newer right",
       [&] { other_c000001("s000/results-9_0.0-1.0.tar", 400); }, {"5"}, 0, "", "",
       "faults 0, cells to run again 0: ok", "check: 5 cells, 5 computed, 5 records "},
      {"a cell packed again: the older pack right, the newer wrong",
       [&] { other_c000001("s000/results-0_0.0-1.0.tar", 50); }, {"5"}, 1, "s000/c000001\n",
       "s000/c000001: its record (s000/cells.ass record 2) does not agree with its results "
       "(last attempt: exit 0 on host n1: recorded)",
       "faults 2, cells to run again 1: FAILED"},
      // Cut inside the log's last line: what was read of the cell would
      // pass, but the pack is not whole.
      {"a pack cut short inside a member",
       [&] { cut_pack(run / "s001" / "results-7_1.0-1.0.tar", "c000004.log", 10); }, {"5"}, 1,
       "s001/c000004\n", "pack s001/results-7_1.0-1.0.tar is torn: it ends inside c000004.log",
       "faults 4, cells to run again 1: FAILED", "check: 5 cells, 4 computed, 5 records "},
      {"a newer pack that is not a tar",
       [&] {
         std::string text;
         for (int line = 0; line < 40; line++) text += "c000001.m: not a tar\n";
         write_file(run / "s000" / "results-8_0.0-1.0.tar", text);
       },
       {"5"}, 1, "", "pack s000/results-8_0.0-1.0.tar is torn: not a tar",
       "faults 1, cells to run again 0: FAILED", "check: 5 cells, 5 computed, 5 records "},
      // The volume is the log's last line, without LF: the padding of the
      // tar after it is not part of it. The vertex list, 512 bytes without
      // LF at the end, has no padding: the next header follows at once.
      {"members that do not end in LF",
       [&] {
         std::string vertices = "3\n18\n";
         while (vertices.size() < 500) vertices += "0 0 0\n";
         vertices += "1 0 0";
         vertices.resize(512, ' ');
         write_file(results / "c000002.txt", vertices);
         write_file(results / "c000002.log",
                    "\nOutput completed.  Verifying that all points are below 2.2e-15 of\n"
                    "all facets.  Will make 96 distance computations.\n"
                    "  Approximate volume: 0.1");
         write_packs(run, results);
       },
       {"5"}, 0, "", "", "faults 0, cells to run again 0: ok",
       "check: 5 cells, 5 computed, 5 records (5 cells recorded), volume sum 1.0000000000 "},
      {"unfinished packs of a stopped run",
       [&] {
         write_file(run / "s000" / "results-7_2.0-1.0.tar.part", "c000000.m");
         write_file(run / "s001" / "results-7_3.0-1.0.tar.part", "");
         write_file(run / "s001" / "results-7_3.1-1.0.tar.part", "");
       },
       {"5"}, 0, "", "", "faults 0, cells to run again 0: ok",
       "check: 5 cells, 5 computed, 5 records ",
       "check: note: 3 unfinished result packs of a stopped run (SHARD/results-*.tar.part in "
       "s000 s001): no record needs them; they may be removed (rm SHARD/results-*.tar.part) "
       "when no run is under way\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.clear();
    stage.clear();
    write_good_run(run, results);
    c.change();

    const RunResult result = check(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.standard_output << result.standard_error;
    EXPECT_EQ(read_file(run / "failed.txt"), c.failed);
    const std::vector<std::string> output = lines_of(result.standard_output);
    EXPECT_EQ(output.size(), 1u) << result.standard_output;
    const std::string figures = output.empty() ? "" : output[0];
    EXPECT_EQ(figures.rfind(c.start, 0), 0u) << figures;
    EXPECT_EQ(figures.substr(figures.size() - std::min(figures.size(), c.figures.size())),
              c.figures)
        << figures;

    const std::string faults = read_file(run / "check-faults.txt");
    if (c.key_line.empty()) {
      EXPECT_EQ(faults, "");
      EXPECT_EQ(result.standard_error, c.note);
    } else {
      const std::vector<std::string> lines = lines_of(faults);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), c.key_line), 1) << faults;
      const std::vector<std::string> errors = lines_of(result.standard_error);
      EXPECT_EQ(std::count(errors.begin(), errors.end(), "check: " + c.key_line), 1)
          << result.standard_error;
      // Each cell to run again is named on one line of its own, however
      // many its faults.
      for (const std::string& cell : lines_of(c.failed)) {
        EXPECT_LE(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(cell) != std::string::npos; }),
                  1)
            << cell << " named more than once:\n" << faults;
      }
    }
    // Its scratch files are gone.
    EXPECT_FALSE(fs::exists(run / "check-lists.txt"));
    EXPECT_FALSE(fs::exists(run / "check-logs.txt"));
    EXPECT_FALSE(fs::exists(run / "check-packs.txt"));
  }
}

}  // namespace
}  // namespace core::testing
