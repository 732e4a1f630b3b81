// The run's manifest through corerun run, and corerun's commands refusing a
// cells.txt that does not agree with it.
#include "corerun/run_manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/tool_run.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using namespace core::testing;  // NOLINT: the test helpers

const char* const manifest_of_12 =
    "run voronoi1-n12-seed12345-shard5\n"
    "generator gen.sh voronoi1: N points of the unit cube from SEED, their Voronoi cells\n"
    "cells 12\n"
    "seed 12345\n"
    "cells-per-shard 5\n";

// cells.txt as gen.sh writes it for `count` cells in shards of `size`.
std::string cells_txt(int count, int size) {
  std::string text;
  for (int cell = 0; cell < count; ++cell) {
    char line[32];
    std::snprintf(line, sizeof line, "s%03d/c%06d\n", cell / size, cell);
    text += line;
  }
  return text;
}

class RunManifestTest : public ::testing::Test {
 protected:
  RunResult corerun(const std::vector<std::string>& arguments) {
    return run({"sh", "-c", "exec \"$CORERUN\" \"$@\"", "corerun"}, arguments, dir.path());
  }
  TempDir dir;
};

TEST_F(RunManifestTest, WrittenWholeAndReadBack) {
  write_file(dir / "cells.txt", cells_txt(12, 5));
  ASSERT_EQ(corerun({"run", "--write", "12", "12345", "5"}).exit_code, 0);
  EXPECT_EQ(read_file(dir / "run.txt"), manifest_of_12);
  const RunResult said = corerun({"run"});
  EXPECT_EQ(said.exit_code, 0) << said.standard_error;
  EXPECT_EQ(said.standard_output, "voronoi1-n12-seed12345-shard5 12 12345 5\n");
  // A seed past 2^32 is kept digit for digit.
  fs::remove(dir / "run.txt");
  ASSERT_EQ(corerun({"run", "--write", "12", "987654321012345", "5"}).exit_code, 0);
  EXPECT_EQ(corerun({"run"}).standard_output, "voronoi1-n12-seed987654321012345-shard5 12 987654321012345 5\n");
  // Over another run's manifest nothing is written.
  const RunResult over = corerun({"run", "--write", "12", "7", "5"});
  EXPECT_EQ(over.exit_code, 1);
  EXPECT_NE(over.standard_error.find("run.txt is of another run (voronoi1-n12-seed987654321012345-shard5)"),
            std::string::npos)
      << over.standard_error;
  // Arguments that are no run of gen.sh's.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"run", "--write", "0", "1", "5"},
           {"run", "--write", "1000001", "1", "5"},
           {"run", "--write", "12", "1x", "5"},
           {"run", "--write", "12", "1", "2001"},
           {"run", "--write", "12", "1"},
           {"run", "--what", "12", "1", "5"}}) {
    EXPECT_EQ(corerun(bad).exit_code, 2) << bad[2] << " " << bad[3];
  }
}

// A manifest that is not, line for line, what its parameters give is
// damaged, not another run: every command refuses it.
TEST_F(RunManifestTest, ADamagedManifestIsRefused) {
  write_file(dir / "cells.txt", cells_txt(12, 5));
  const std::string good = manifest_of_12;
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"an id not of its parameters", "run voronoi1-n13-seed12345-shard5" + good.substr(good.find('\n'))},
      {"a line missing", good.substr(0, good.rfind("cells-per-shard"))},
      {"a line more", good + "extra\n"},
      {"the last line cut", good.substr(0, good.size() - 1)},
      {"a count that is not one", [&] {
         std::string text = good;
         text.replace(text.find("cells 12"), 8, "cells 1 2");
         return text;
       }()},
      {"a seed with a letter", [&] {
         std::string text = good;
         text.replace(text.find("seed 12345"), 10, "seed 1234x");
         return text;
       }()},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "run.txt", c.text);
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"run"}, {"run", "--is", "12", "12345", "5"}, {"summary"}, {"to-run", "out"}}) {
      const RunResult result = corerun(command);
      EXPECT_EQ(result.exit_code, 2) << command[0];
      EXPECT_NE(result.standard_error.find("run.txt is damaged"), std::string::npos) << result.standard_error;
    }
  }
}

// A cells.txt cut short, or written over by another count, is found by
// every command that reads the run's cells.
TEST_F(RunManifestTest, ACellsTxtOfAnotherCountIsRefused) {
  write_file(dir / "run.txt", manifest_of_12);
  write_file(dir / "cells.txt", cells_txt(12, 5).substr(0, 13 * 5));
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"run"}, {"summary"}, {"to-run", "out"}, {"check", "5"}, {"scope"}}) {
    const RunResult result = corerun(command);
    EXPECT_EQ(result.exit_code, 2) << command[0];
    EXPECT_NE(result.standard_error.find("cells.txt lists 5 cells, and the run (run.txt) has 12"),
              std::string::npos)
        << result.standard_error;
  }
  write_file(dir / "cells.txt", cells_txt(12, 5));
  EXPECT_EQ(corerun({"run"}).exit_code, 0);
  // The run's account names it.
  const RunResult summary = corerun({"summary"});
  EXPECT_EQ(summary.exit_code, 0) << summary.standard_error;
  EXPECT_EQ(summary.standard_output.rfind("summary: run voronoi1-n12-seed12345-shard5: 12 cells: 0 recorded", 0), 0u)
      << summary.standard_output;
}

TEST_F(RunManifestTest, IsTellsThisRunFromAnother) {
  struct Case {
    const char* what;
    const char* manifest;  // nullptr: none
    std::string cells;     // "": no cells.txt
    const char* first_line;  // of s000/cells.lst; nullptr: none
    std::vector<std::string> asked;
    int exit_code;
    const char* said;
  } cases[] = {
      {"no run here", nullptr, "", nullptr, {"12", "12345", "5"}, 0, ""},
      {"this run", manifest_of_12, cells_txt(12, 5), nullptr, {"12", "12345", "5"}, 0, ""},
      {"another N", manifest_of_12, cells_txt(12, 5), nullptr, {"20", "12345", "5"}, 1,
       "12 cells, seed 12345, 5 a shard: run voronoi1-n12-seed12345-shard5\n"},
      {"another seed", manifest_of_12, cells_txt(12, 5), nullptr, {"12", "7", "5"}, 1,
       "12 cells, seed 12345, 5 a shard: run voronoi1-n12-seed12345-shard5\n"},
      {"another shard size", manifest_of_12, cells_txt(12, 5), nullptr, {"12", "12345", "6"}, 1,
       "12 cells, seed 12345, 5 a shard: run voronoi1-n12-seed12345-shard5\n"},
      {"an earlier gen.sh's run, the same", nullptr, cells_txt(12, 5), "cells of run 12345\r\n",
       {"12", "12345", "5"}, 0, ""},
      {"an earlier gen.sh's run, another seed", nullptr, cells_txt(12, 5), "cells of run 12345\r\n",
       {"12", "7", "5"}, 1, "12 cells, seed 12345\n"},
      {"an earlier gen.sh's run, another shard size", nullptr, cells_txt(12, 5), "cells of run 12345\r\n",
       {"12", "12345", "6"}, 1, "12 cells, seed 12345\n"},
      {"an earlier gen.sh's run, no list file", nullptr, cells_txt(12, 5), nullptr, {"12", "12345", "5"}, 1,
       "12 cells, seed unknown\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "s000");
    fs::remove(dir / "run.txt");
    fs::remove(dir / "cells.txt");
    if (c.manifest != nullptr) write_file(dir / "run.txt", c.manifest);
    if (!c.cells.empty()) write_file(dir / "cells.txt", c.cells);
    if (c.first_line != nullptr) {
      fs::create_directory(dir / "s000");
      write_file(dir / "s000" / "cells.lst", c.first_line);
    }
    std::vector<std::string> command = {"run", "--is"};
    command.insert(command.end(), c.asked.begin(), c.asked.end());
    const RunResult result = corerun(command);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.standard_error;
    EXPECT_EQ(result.standard_output, c.said);
  }
}

TEST_F(RunManifestTest, ExpectRefusesAnyOtherRun) {
  write_file(dir / "cells.txt", cells_txt(12, 5));
  const RunResult none = corerun({"run", "--expect", "voronoi1-n12-seed12345-shard5"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.standard_error.find("holds no run.txt now, not run voronoi1-n12-seed12345-shard5"),
            std::string::npos)
      << none.standard_error;
  write_file(dir / "run.txt", manifest_of_12);
  EXPECT_EQ(corerun({"run", "--expect", "voronoi1-n12-seed12345-shard5"}).exit_code, 0);
  const RunResult other = corerun({"run", "--expect", "voronoi1-n12-seed7-shard5"});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_NE(other.standard_error.find(
                "holds run voronoi1-n12-seed12345-shard5 now, not run voronoi1-n12-seed7-shard5"),
            std::string::npos)
      << other.standard_error;
}

}  // namespace
}  // namespace core
