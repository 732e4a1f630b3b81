// repair.sh of workflow on run directories made by hand: the
// repaired list files byte for byte, the copies it keeps, its exit codes,
// and corelist runs that append while it repairs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/tool_run.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;

// Every file of `directory` with its bytes.
std::map<std::string, std::string> files_of(const fs::path& directory) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    files[entry.path().filename().string()] = read_file(entry.path());
  }
  return files;
}

// A run directory of two shards, s000 (cells c00000 to c00003) and s001
// (c00500), with the built corelist and corelock side by side on PATH.
class Repair : public ::testing::Test {
 protected:
  void SetUp() override {
    if (under_runner() || under_emulator()) GTEST_SKIP() << "the scripts start the programs by name";
    fs::create_directory(dir / "programs");
    fs::create_directory(run_dir);
    fs::create_symlink(CORELIST_PATH, dir / "programs" / "corelist");
    fs::create_symlink(CORELOCK_PATH, dir / "programs" / "corelock");
    write_file(run_dir / "cells.txt", "s000/c00000\ns000/c00001\ns000/c00002\ns000/c00003\ns001/c00500\n");
    for (const char* shard : {"s000", "s001"}) {
      fs::create_directory(run_dir / shard);
      write_file(run_dir / shard / "cells.lst", "cells of run 1\r\n");
    }
  }

  std::vector<std::string> environment(const std::string& programs = "") const {
    const char* system_path = std::getenv("PATH");
    return {"PATH=" + (programs.empty() ? (dir / "programs").string() : programs) + ":" +
            (system_path != nullptr ? system_path : "")};
  }

  RunResult repair(const std::vector<std::string>& shards, const std::string& programs = "") const {
    RunOptions options;
    options.environment = environment(programs);
    return run({"sh", repair_sh.string()}, shards, run_dir, options);
  }

  std::string list(const char* shard) const { return read_file(run_dir / shard / "cells.ass"); }
  void set_list(const char* shard, const std::string& bytes) const {
    write_file(run_dir / shard / "cells.ass", bytes);
  }

  TempDir dir;
  const fs::path run_dir = dir / "run";
  // Run from workflow/, as from an install: no copy in the run directory.
  const fs::path repair_sh = fs::path(WORKFLOW_DIR) / "repair.sh";
};

// c00000 twice, c00002 three times, c00001 in two versions, one of them
// twice: the first of each kept in order, both versions of c00001.
const std::string duplicated =
    "c00000,8,0.1\r\nc00001,9,0.2\r\nc00000,8,0.1\r\nc00002,8,0.3\r\n"
    "c00001,9,0.25\r\nc00002,8,0.3\r\nc00001,9,0.2\r\nc00002,8,0.3\r\n";
const std::string repaired = "c00000,8,0.1\r\nc00001,9,0.2\r\nc00002,8,0.3\r\nc00001,9,0.25\r\n";

TEST_F(Repair, KeepsOneOfEachRecordAndEveryConflictingOneAndASecondRepairChangesNothing) {
  set_list("s000", duplicated);
  set_list("s001", "c00500,8,0.5\r\nc00500,8,0.5\r\n");
  RunResult first = repair({});
  EXPECT_EQ(first.exit_code, 1) << first.standard_error;
  EXPECT_EQ(first.standard_output,
            "repair: s000/cells.ass: 8 records, 4 duplicates removed, 2 conflicting records kept "
            "(cells: c00001)\n"
            "repair: s001/cells.ass: 2 records, 1 duplicates removed, 0 conflicting records kept\n");
  EXPECT_EQ(first.standard_error, "");
  const std::map<std::string, std::string> s000 = {{"cells.lst", "cells of run 1\r\n"},
                                                   {"cells.ass", repaired},
                                                   {"cells.ass.before-repair", duplicated}};
  EXPECT_EQ(files_of(run_dir / "s000"), s000);
  EXPECT_EQ(list("s001"), "c00500,8,0.5\r\n");

  const std::map<std::string, std::string> s001 = files_of(run_dir / "s001");
  RunResult second = repair({});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.standard_output,
            "repair: s000/cells.ass: 4 records, 0 duplicates removed, 2 conflicting records kept "
            "(cells: c00001)\n"
            "repair: s001/cells.ass: 1 records, 0 duplicates removed, 0 conflicting records kept\n");
  EXPECT_EQ(files_of(run_dir / "s000"), s000);
  EXPECT_EQ(files_of(run_dir / "s001"), s001);

  // Named shards alone, without conflicts: 0. A copy is kept beside the
  // first, under a time stamp.
  set_list("s001", "c00500,8,0.5\r\nc00500,8,0.5\r\nc00500,8,0.5\r\n");
  RunResult named = repair({"s001/"});
  EXPECT_EQ(named.exit_code, 0) << named.standard_error;
  EXPECT_EQ(named.standard_output,
            "repair: s001/cells.ass: 3 records, 2 duplicates removed, 0 conflicting records kept\n");
  EXPECT_EQ(list("s001"), "c00500,8,0.5\r\n");
  std::map<std::string, std::string> kept = files_of(run_dir / "s001");
  EXPECT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept["cells.ass.before-repair"], "c00500,8,0.5\r\nc00500,8,0.5\r\n");
  const auto stamped = kept.upper_bound("cells.ass.before-repair");
  ASSERT_NE(stamped, kept.end());
  EXPECT_EQ(stamped->first.rfind("cells.ass.before-repair-", 0), 0u) << stamped->first;
  EXPECT_EQ(stamped->second, "c00500,8,0.5\r\nc00500,8,0.5\r\nc00500,8,0.5\r\n");
  EXPECT_EQ(files_of(run_dir / "s000"), s000);
}

// A line of zero bytes that corelist left where it took a torn record out
// and no cut was safe is no record: the repair drops it.
TEST_F(Repair, DropsALineOfZeroBytesThatCorelistLeft) {
  set_list("s000", "c00000,8,0.1\r\n" + std::string(3, '\0') + "\r\nc00000,8,0.1\r\nc00001,9,0.2\r\n");
  RunResult result = repair({"s000"});
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  EXPECT_EQ(result.standard_output,
            "repair: s000/cells.ass: 3 records, 1 duplicates removed, 0 conflicting records kept\n");
  EXPECT_EQ(list("s000"), "c00000,8,0.1\r\nc00001,9,0.2\r\n");
}

// A list file that is not whole records stays as it is, with nothing
// beside it: exit code 2, and the other shard is repaired all the same.
TEST_F(Repair, BadInputChangesNothing) {
  const std::string lists[] = {
      "c00000,8,0.1\nc00000,8,0.1\n",               // LF alone
      "c00000,8,0.1\r\nc00000,8,0.1\r\nc00001\r\n",  // no field
      "c00000,8,0.1\r\nc00000,8,0.1\r\n\r\n",        // an empty line
      "c00000,8,0.1\r\nc00000,8,0.1\r\nc00001,8,\r0\r\n",
      std::string("c00000,8,0.1\r\nc00000,8,0.1\r\nc00001,8,0\0\0\r\n", 42),
  };
  for (const std::string& bytes : lists) {
    SCOPED_TRACE(bytes);
    set_list("s000", bytes);
    set_list("s001", "c00500,8,0.5\r\nc00500,8,0.5\r\n");
    const std::map<std::string, std::string> before = files_of(run_dir / "s000");
    RunResult result = repair({});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.standard_output,
              "repair: s001/cells.ass: 2 records, 1 duplicates removed, 0 conflicting records kept\n");
    EXPECT_EQ(result.standard_error,
              "repair: s000/cells.ass: not whole CELL,... records with CR LF; nothing changed\n");
    EXPECT_EQ(files_of(run_dir / "s000"), before);
    fs::remove(run_dir / "s001" / "cells.ass.before-repair");
  }
}

// Records of one cell that differ: the one its results (its newest pack)
// agree with stays, the others go; without such results all stay.
TEST_F(Repair, OfConflictingRecordsKeepsTheOneItsResultsAgreeWith) {
  const fs::path files = dir / "files";
  fs::create_directory(files);
  write_file(files / "c00001.m", "m\n");
  write_file(files / "c00001.txt", "3\n9\n");
  write_file(files / "c00001.asc", "a\n");
  write_file(files / "c00001.log", "  Approximate volume: 0.25\n");
  ASSERT_EQ(run({"sh", "-c", "tar --format=ustar -cf ../run/s000/results-1_0.0-1.1.tar c00001.m "
                             "c00001.txt c00001.asc c00001.log"},
                {}, files)
                .exit_code,
            0);
  set_list("s000", duplicated);
  RunResult result = repair({"s000"});
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  EXPECT_EQ(result.standard_output,
            "repair: s000/cells.ass: 8 records, 4 duplicates removed, 0 conflicting records kept, "
            "1 records that disagree with their cell's results removed\n");
  EXPECT_EQ(list("s000"), "c00000,8,0.1\r\nc00002,8,0.3\r\nc00001,9,0.25\r\n");
  EXPECT_EQ(read_file(run_dir / "s000" / "cells.ass.before-repair"), duplicated);
}

// A record cut off before its LF is no record for any command: taken off,
// so that the cell's next record starts a line of its own, with the list
// as it was kept beside it.
TEST_F(Repair, TakesAFragmentAtTheEndOff) {
  const struct {
    const char* what;
    std::string tail;
  } cases[] = {{"all but the LF", "c00001,9,0.2\r"}, {"cut inside", "c00001,9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = "c00000,8,0.1\r\nc00002,8,0.3\r\n" + c.tail;
    set_list("s000", before);
    RunResult result = repair({"s000"});
    EXPECT_EQ(result.exit_code, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output,
              "repair: s000/cells.ass: 2 records, 0 duplicates removed, 0 conflicting records kept, "
              "the fragment at its end taken off (kept in s000/cells.ass.before-repair)\n");
    EXPECT_EQ(list("s000"), "c00000,8,0.1\r\nc00002,8,0.3\r\n");
    EXPECT_EQ(read_file(run_dir / "s000" / "cells.ass.before-repair"), before);
    fs::remove(run_dir / "s000" / "cells.ass.before-repair");
  }
}

// What repair.sh needs and may not find: exit code 2 and why, no change.
TEST_F(Repair, WithoutCorelockOrShardsNothingIsRepaired) {
  set_list("s000", duplicated);
  fs::create_directory(dir / "alone");
  fs::create_symlink(CORELIST_PATH, dir / "alone" / "corelist");
  struct Case {
    const char* what;
    std::vector<std::string> shards;
    std::string programs;
    bool without_cells_txt;
    std::string message;
  } cases[] = {
      {"no corelock", {}, (dir / "alone").string(), false, "corelock is neither beside corelist nor on PATH"},
      {"no such shard", {"s009"}, "", false, "repair: s009: no such shard directory"},
      {"no cells.txt", {}, "", true, "no cells.txt here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.without_cells_txt) fs::remove(run_dir / "cells.txt");
    RunResult result = repair(c.shards, c.programs);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_NE(result.standard_error.find(c.message), std::string::npos) << result.standard_error;
    EXPECT_EQ(list("s000"), duplicated);
    EXPECT_EQ(names_in(run_dir / "s000"), (std::set<std::string>{"cells.lst", "cells.ass"}));
  }
}

// corelock on PATH, not beside corelist, serves as well.
TEST_F(Repair, FindsCorelockOnPath) {
  set_list("s000", duplicated);
  fs::create_directory(dir / "other");
  fs::create_symlink(CORELIST_PATH, dir / "other" / "corelist");
  RunResult result = repair({"s000"}, (dir / "other").string() + ":" + (dir / "programs").string());
  EXPECT_EQ(result.exit_code, 1) << result.standard_error;
  EXPECT_EQ(list("s000"), repaired);
}

// A repair stopped after it wrote .repair, while corelist runs appended to
// the list it had begun to rewrite: the next one puts .repair in place with
// the records added since, then repairs as usual.
TEST_F(Repair, FinishesARepairThatWasStopped) {
  const struct {
    const char* what;
    std::string list;  // as the stopped repair and the runs after it left it
  } cases[] = {
      {"stopped before the copy", duplicated + "c00003,8,0.4\r\n"},
      {"stopped at the copy's start", "c00003,8,0.4\r\n"},
      {"stopped after the copy", repaired + "c00003,8,0.4\r\nc00000,8,0.1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::directory_entry& entry : fs::directory_iterator(run_dir / "s000")) {
      if (entry.path().filename() != "cells.lst") fs::remove(entry.path());
    }
    set_list("s000", c.list);
    write_file(run_dir / "s000" / "cells.ass.repair", repaired);
    RunResult result = repair({"s000"});
    EXPECT_EQ(result.exit_code, 1) << result.standard_error;
    EXPECT_EQ(result.standard_output,
              "repair: s000/cells.ass: the repair that was stopped is finished\n"
              "repair: s000/cells.ass: 5 records, 0 duplicates removed, 2 conflicting records kept "
              "(cells: c00001)\n");
    EXPECT_EQ(list("s000"), repaired + "c00003,8,0.4\r\n");
    EXPECT_EQ(read_file(run_dir / "s000" / "cells.ass.before-repair"), c.list);
    EXPECT_EQ(names_in(run_dir / "s000"),
              (std::set<std::string>{"cells.lst", "cells.ass", "cells.ass.before-repair"}));
  }
}

// corelist runs started one after another all through each repair: every
// record there once afterwards, none lost, none twice.
TEST_F(Repair, CorelistRunsAppendingMeanwhileLoseNothing) {
  const std::string initial = "c00000,8,0.1\r\nc00001,9,0.2\r\n";
  std::set<std::string> expected = {"c00000,8,0.1", "c00001,9,0.2"};
  set_list("s000", initial);
  const std::vector<std::string> env = environment();
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int appended_during = 0;
  for (int round = 0; round < 8; ++round) {
    // Duplicates for this round's repair to remove.
    write_file(run_dir / "s000" / "cells.ass", list("s000") + initial);
    const std::string said = (dir / "said").string();
    const pid_t repairing =
        start_process({"sh", repair_sh.string(), "s000"}, run_dir, null, said.c_str(),
                      said.c_str(), env);
    std::vector<pid_t> appending;
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; ended == 0 && i < 3000; ++i) {
      const std::string id = "r" + std::to_string(round) + "_" + std::to_string(i);
      appending.push_back(start_process({CORELIST_PATH, "s000/cells.lst", id, "1", "2"}, run_dir,
                                        null, "/dev/null", "/dev/null"));
      expected.insert(id + ",1,2");
      ended = waitpid(repairing, &status, WNOHANG);
    }
    if (ended == 0) waitpid(repairing, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": "
                                                              << read_file(dir / "said");
    for (pid_t pid : appending) EXPECT_EQ(wait_for_exit(pid), 0);
    appended_during += static_cast<int>(appending.size());
  }
  close(null);
  EXPECT_GT(appended_during, 8 * 2);
  expect_whole_records(list("s000"), expected);
  EXPECT_EQ(names_in(run_dir / "s000").count("cells.ass.repair"), 0u);
}

}  // namespace
}  // namespace core::testing
