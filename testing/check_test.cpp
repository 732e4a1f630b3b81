// check.sh on small run directories made by hand: five cells in two shards,
// with their results, list files and cell logs as cell.sh leaves them, and
// one change to that good run per case. No geometry program runs: the
// results are a few lines each, with volumes that sum to 1.
#include <gtest/gtest.h>

#include <algorithm>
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
    {"s000/c00000", "20", "0.4"}, {"s000/c00001", "24", "0.3"}, {"s000/c00002", "18", "0.1"},
    {"s001/c00003", "27", "0.1"}, {"s001/c00004", "22", "0.1"},
};

std::string record(const Cell& cell) {
  return std::string(cell.path).substr(5) + "," + cell.vertices + "," + cell.volume + "\r\n";
}

// One line of a cell log.
std::string attempt(const char* path, const char* host, const char* exit, const char* reason) {
  return std::string(path) + "\t" + host + "\t1766152800.25\t1.50\t" + exit + "\t" + reason + "\n";
}

// A run directory in which every cell is computed and recorded once; the
// second shard's cells were recorded out of order, and c00003 was stopped
// once before it was recorded in a later attempt.
void write_good_run(const fs::path& run) {
  std::string cells;
  for (const Cell& cell : good_cells) cells += std::string(cell.path) + "\n";
  write_file(run / "cells.txt", cells);
  fs::create_directory(run / "s000");
  fs::create_directory(run / "s001");
  for (const Cell& cell : good_cells) {
    const fs::path stem = run / cell.path;
    write_file(stem.string() + ".m", "{Polygon[{{0,0,0},{1,0,0},{0,1,0}}]}\n");
    write_file(stem.string() + ".txt", std::string("3\n") + cell.vertices + "\n0 0 0\n1 0 0\n");
    write_file(stem.string() + ".asc", "6\n1\n1\n1\n1\n1\n1\n");
    write_file(stem.string() + ".log",
               std::string("\nConvex hull of ") + cell.vertices + " points in 3-d:\n\n" +
                   "  Approximate volume: " + cell.volume + "\n" +
                   "\nOutput completed.  Verifying that all points are below 2.2e-15 of\n" +
                   "all facets.  Will make 96 distance computations.\n");
  }
  write_file(run / "s000" / "cells.ass",
             record(good_cells[0]) + record(good_cells[1]) + record(good_cells[2]));
  write_file(run / "s001" / "cells.ass", record(good_cells[4]) + record(good_cells[3]));
  fs::create_directory(run / "logs");
  write_file(run / "logs" / "7_0.0.cells",
             attempt("s000/c00000", "n1", "0", "recorded") +
                 attempt("s000/c00001", "n1", "0", "recorded") +
                 attempt("s000/c00002", "n1", "0", "recorded"));
  write_file(run / "logs" / "7_1.0.cells",
             attempt("s001/c00003", "n2", "143", "stopped by a signal") +
                 attempt("s001/c00004", "n2", "0", "recorded"));
  write_file(run / "logs" / "7_1.1.cells", attempt("s001/c00003", "n3", "0", "recorded"));
}

void remove_results(const fs::path& run, const std::string& path) {
  for (const char* ending : {".m", ".txt", ".asc", ".log"}) fs::remove(run / (path + ending));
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
    return run({"sh", (fs::path(EXAMPLES_DIR) / "workflow" / "check.sh").string()}, arguments,
               dir.path());
  }

  TempDir dir;
};

TEST_F(CheckScript, FaultsOfARunWithTheCellsToRunAgainAndWhy) {
  const fs::path run = dir.path();
  const std::string repair =
      "records twice: repair.sh s000 s001 keeps one of each identical record (see docs/workflow.md)";
  struct Case {
    const char* what;
    std::function<void()> change;  // of the good run
    std::vector<std::string> arguments;
    int exit_code;
    std::string failed;    // failed.txt
    std::string key_line;  // once in check-faults.txt; empty: that file is empty
    std::string figures;   // how the line of figures ends
    std::string start = "check: 5 cells, ";  // and how it starts
  };
  const Case cases[] = {
      {"the good run", [] {}, {"5"}, 0, "", "", "faults 0, cells to run again 0: ok",
       "check: 5 cells, 5 computed, 5 records (5 cells recorded), volume sum 1.0000000000 "
       "(deviation "},
      {"a torn tail: the last record's CR without its LF",
       [&] { write_file(run / "s001" / "cells.ass", record(good_cells[4]) + "c00003,27,0.1\r"); },
       {"5"}, 1, "s001/c00003\n",
       "list file s001/cells.ass ends in a fragment, not a record: c00003,27,0.1\\r",
       "faults 2, cells to run again 1: FAILED"},
      {"a list file that ends in LF without CR",
       [&] { write_file(run / "s001" / "cells.ass", record(good_cells[4]) + "c00003,27,0.1\n"); },
       {"5"}, 1, "s001/c00003\n", "list file s001/cells.ass ends in a fragment",
       "faults 3, cells to run again 1: FAILED"},
      {"a record with half its cell's volume",
       [&] {
         write_file(run / "s000" / "cells.ass",
                    record(good_cells[0]) + "c00001,24,0.15\r\n" + record(good_cells[2]));
       },
       {"5"}, 1, "s000/c00001\n",
       "s000/cells.ass record 2: s000/c00001 does not agree with its results "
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
       {"5"}, 1, "s000/c00000\ns000/c00002\ns001/c00003\n", repair,
       "faults 4, cells to run again 3: FAILED"},
      {"a record whose cell has no results",
       [&] { remove_results(run, "s000/c00002"); }, {"5"}, 1, "s000/c00002\n",
       "s000/c00002: s000/c00002.m missing or empty (last attempt: exit 0 on host n1: recorded)",
       "faults 7, cells to run again 1: FAILED"},
      {"a results file missing", [&] { fs::remove(run / "s001" / "c00004.asc"); }, {"5"}, 1,
       "s001/c00004\n",
       "s001/c00004: s001/c00004.asc missing or empty (last attempt: exit 0 on host n2: recorded)",
       "faults 1, cells to run again 1: FAILED"},
      {"a message of qhull in a log",
       [&] {
         const std::string log = read_file(run / "s000" / "c00001.log");
         write_file(run / "s000" / "c00001.log",
                    log + "QH7088 qhull warning: the hull is nearly flat\n");
       },
       {"5"}, 1, "s000/c00001\n",
       "s000/c00001: qhull: QH7088 qhull warning: the hull is nearly flat "
       "(last attempt: exit 0 on host n1: recorded)",
       "faults 1, cells to run again 1: FAILED"},
      // The last line of the cell in the last file counts, not an earlier
      // attempt in that file or in a file before it.
      {"a cell without a record whose last attempt found no core",
       [&] {
         write_file(run / "s001" / "cells.ass", record(good_cells[4]));
         remove_results(run, "s001/c00003");
         write_file(run / "logs" / "7_1.1.cells",
                    attempt("s001/c00003", "n3", "3", "qhull: QH6154 qhull precision error") +
                        attempt("s001/c00003", "n3", "2",
                                "core not found: corebat wrote its error content"));
       },
       {"5"}, 1, "s001/c00003\n",
       "s001/c00003: no record (last attempt: exit 2 on host n3: core not found: corebat wrote "
       "its error content)",
       "faults 7, cells to run again 1: FAILED"},
      {"a cell never attempted, its only log line cut short",
       [&] {
         write_file(run / "s001" / "cells.ass", record(good_cells[3]));
         remove_results(run, "s001/c00004");
         write_file(run / "logs" / "7_1.0.cells",
                    attempt("s001/c00003", "n2", "143", "stopped by a signal") +
                        "s001/c00004\tn2\t17661528");
       },
       {"5"}, 1, "s001/c00004\n", "s001/c00004: no record (never attempted)",
       "faults 7, cells to run again 1: FAILED"},
      {"a cell never attempted, no cell logs at all",
       [&] {
         fs::remove_all(run / "logs");
         write_file(run / "s000" / "cells.ass", record(good_cells[1]) + record(good_cells[2]));
       },
       {"5"}, 1, "s000/c00000\n", "s000/c00000: no record (never attempted)",
       "faults 1, cells to run again 1: FAILED"},
      {"--partial: a run stopped before the second shard",
       [&] {
         fs::remove(run / "s001" / "cells.ass");
         remove_results(run, "s001/c00003");
         remove_results(run, "s001/c00004");
         fs::remove(run / "logs" / "7_1.0.cells");
         fs::remove(run / "logs" / "7_1.1.cells");
       },
       {"--partial", "5"}, 0, "s001/c00003\ns001/c00004\n", "",
       "faults 0, cells to run again 2: ok",
       "check --partial: 5 cells, 3 computed, 3 records (3 cells recorded), volume sum "
       "0.8000000000 "},
      {"--partial: a torn tail",
       [&] { write_file(run / "s001" / "cells.ass", record(good_cells[4]) + "c00003,27,0.1\r"); },
       {"--partial", "5"}, 1, "s001/c00003\n",
       "list file s001/cells.ass ends in a fragment, not a record: c00003,27,0.1\\r",
       "faults 1, cells to run again 1: FAILED", "check --partial: 5 cells, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.clear();
    write_good_run(run);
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
      EXPECT_EQ(result.standard_error, "");
    } else {
      const std::vector<std::string> lines = lines_of(faults);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), c.key_line), 1) << faults;
      const std::vector<std::string> errors = lines_of(result.standard_error);
      EXPECT_EQ(std::count(errors.begin(), errors.end(), "check: " + c.key_line), 1)
          << result.standard_error;
    }
    // Its scratch files are gone.
    EXPECT_FALSE(fs::exists(run / "check-lists.txt"));
    EXPECT_FALSE(fs::exists(run / "check-logs.txt"));
  }
}

}  // namespace
}  // namespace core::testing
