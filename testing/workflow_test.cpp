// The workflow as users run it: corebat writes the batch file for a cell,
// each of its command lines runs the real geometry programs qhalf and qhull
// on the cell's halfspace file, and corelist records the cell. The results
// are checked against the cell's known geometry, the unit cube.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/tool_run.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;

using Point = std::array<double, 3>;

constexpr double tolerance = 1e-9;

bool is_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "");
  for (std::string directory; std::getline(directories, directory, ':');) {
    std::error_code ignored;
    if (!directory.empty() && fs::is_regular_file(fs::path(directory) / program, ignored)) {
      return true;
    }
  }
  return false;
}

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

// The scripts of examples/workflow on a small tessellation, as a user runs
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
    ASSERT_EQ(script("gen.sh", {std::to_string(cells)}).exit_code, 0);
    fs::copy_file(scripts / "cell.sh", dir / "run" / "cell.sh");
  }

  // A script of examples/workflow in the run directory, with `front` put
  // before the programs' directory on PATH.
  RunResult script(const std::string& name, const std::vector<std::string>& arguments,
                   const std::string& front = "") {
    const char* system_path = std::getenv("PATH");
    std::string path = (dir / "programs").string() + ":" + (system_path != nullptr ? system_path : "");
    if (!front.empty()) path = front + ":" + path;
    RunOptions options;
    options.environment = {"PATH=" + path, "TMPDIR=" + (dir / "tmp").string()};
    return run({"sh", (scripts / name).string()}, arguments, dir / "run", options);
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

  const fs::path scripts = fs::path(EXAMPLES_DIR) / "workflow";
  static constexpr int cells = 520;  // two shards: 500 and 20 cells
  TempDir dir;
};

TEST_F(WorkflowScripts, EveryCellOnceAlsoWhenRunAgainAndCheckListsTheCellsToRunAgain) {
  RunResult first = script("local.sh", {"xargs"});
  ASSERT_EQ(first.exit_code, 0) << first.standard_error;
  const std::string records = list_files();
  RunResult again = script("local.sh", {"xargs"});
  ASSERT_EQ(again.exit_code, 0) << again.standard_error;
  EXPECT_EQ(list_files(), records);

  RunResult checked = script("check.sh", {std::to_string(cells)});
  EXPECT_EQ(checked.exit_code, 0) << checked.standard_output << checked.standard_error;
  EXPECT_EQ(read_file(dir / "run" / "failed.txt"), "");
  // The scratch files went with their cells; the shards hold the results.
  EXPECT_EQ(names_in(dir / "tmp"), std::set<std::string>{});
  EXPECT_EQ(names_in(dir / "run" / "s001").size(), 20u * 6 + 2);

  // The second shard's records gone, and the first shard's first record twice.
  fs::remove(dir / "run" / "s001" / "cells.ass");
  const std::string first_shard = read_file(dir / "run" / "s000" / "cells.ass");
  write_file(dir / "run" / "s000" / "cells.ass",
             first_shard + first_shard.substr(0, first_shard.find('\n') + 1));

  checked = script("check.sh", {std::to_string(cells)});
  EXPECT_EQ(checked.exit_code, 1);
  std::string expected = "s000/" + first_shard.substr(0, first_shard.find(',')) + "\n";
  for (int cell = 500; cell < cells; ++cell) expected += "s001/c00" + std::to_string(cell) + "\n";
  EXPECT_EQ(read_file(dir / "run" / "failed.txt"), expected);
  EXPECT_NE(checked.standard_output.find("faults 21, cells to run again 21: FAILED"),
            std::string::npos)
      << checked.standard_output;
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

}  // namespace
}  // namespace core::testing
