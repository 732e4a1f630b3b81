// Breaks, kills and failures at each call that writes a file, on the built
// programs: the fault layer (fault_preload.cpp) sends the signal or fails
// the call exactly there. A list file gains a whole record line or nothing,
// and the next run's record is a line of its own; a batch file is absent,
// the earlier one, or the whole new one, and no file beside it is left
// behind (but by a kill, which no program can clean up after).
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/tool_run.h"
#include "testing/batch_cases.h"
#include "fault/fault_support.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;

// How a run ends when `signal` reaches it: 255 for a break.
int ended_by(int signal) { return signal == SIGINT ? 255 : killed_by(signal); }

const char* signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGKILL: return "SIGKILL";
    case SIGHUP: return "SIGHUP";
  }
  return "?";
}

class SignalInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    if (under_runner()) GTEST_SKIP() << "signals and the fault layer are this system's own";
  }

  // Runs `program` with `fault`; `struck` tells whether the planned call
  // came.
  RunResult run_with(const char* variable, const char* program,
                     const std::vector<std::string>& arguments, const Fault& fault, bool* struck) {
    const fs::path report = scratch / "struck";
    fs::remove(report);
    RunResult result =
        run(tool_command(variable, program), arguments, dir.path(), with_fault(fault, report));
    *struck = fs::exists(report);
    return result;
  }

  TempDir dir;
  TempDir scratch;
};

// A record of 196 bytes (three 64-character fields) and its line end, more
// than a 128-byte buffer holds.
TEST_F(SignalInjection, CorelistRecordIsWholeOrAbsentAndTheNextOneHasItsOwnLine) {
  const std::string old_list = "1,2,3\r\n";
  const std::string input = "x\r\n";
  const std::vector<std::string>& arguments = long_record_arguments;
  const std::string& record = long_record;
  struct Point {
    const char* what;
    const char* call;
    int nth;
    bool record_is_out;  // all of the record has been written when it strikes
  } points[] = {
      {"at the look for a Ctrl-Z", "read", 1, false},
      {"at the record's first write", "write", 1, false},
      {"at a second write", "write", 2, true},
      {"at the close", "close", 1, true},
  };
  for (const Point& point : points) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
      SCOPED_TRACE(std::string(signal_name(signal)) + " " + point.what);
      dir.clear();
      write_file(dir / "in.txt", input);
      write_file(dir / "in.ass", old_list);
      bool struck = false;
      const RunResult result = run_with("CORELIST", CORELIST_PATH, arguments,
                                        {point.call, "in.ass", point.nth, 0, -1, signal}, &struck);
      EXPECT_EQ(result.exit_code, struck ? ended_by(signal) : 0);
      EXPECT_EQ(result.standard_output, "");
      EXPECT_EQ(result.standard_error, "");
      const std::string list = read_file(dir / "in.ass");
      if (!struck || point.record_is_out) {
        EXPECT_EQ(list, old_list + record);
      } else {
        EXPECT_TRUE(list == old_list || list == old_list + record) << list;
      }
      // The next run's record is a line of its own; a lock file that a run
      // killed outright left is taken over.
      const RunResult next =
          run_corelist({"in.txt", "A", "B", "C"}, dir.path());
      EXPECT_EQ(next.exit_code, 0);
      EXPECT_EQ(read_file(dir / "in.ass"), list + "A,B,C\r\n");
      EXPECT_EQ(files_in(dir.path()).size(), 2u);  // in.txt, in.ass
    }
  }
}

// Linux takes a kill inside a write to a disk file at a page boundary: a
// record that crosses one is left cut there, and no program can remove it
// before it dies. The fault layer does the same: some bytes, then SIGKILL.
// The killed run's lock file stays, with its note of where the record went;
// the next run takes it over (its holder is gone from this host), cuts the
// torn record off and gives its own a line of its own.
TEST_F(SignalInjection, CorelistKilledInsideItsWriteLeavesNoFragmentBehindTheNextRun) {
  const std::string old_list = "1,2,3\r\n";
  const std::vector<std::string>& arguments = long_record_arguments;
  const std::string& record = long_record;
  for (const int keep : {1, 100, 194, 195}) {
    SCOPED_TRACE("killed after " + std::to_string(keep) + " bytes");
    dir.clear();
    write_file(dir / "in.txt", "x\r\n");
    write_file(dir / "in.ass", old_list);
    bool struck = false;
    const RunResult killed = run_with("CORELIST", CORELIST_PATH, arguments,
                                      {"write", "in.ass", 1, 0, keep, SIGKILL}, &struck);
    ASSERT_TRUE(struck);
    EXPECT_EQ(killed.exit_code, killed_by(SIGKILL));
    const auto kept = static_cast<std::size_t>(keep);
    EXPECT_EQ(read_file(dir / "in.ass"), old_list + record.substr(0, kept));
    EXPECT_TRUE(fs::exists(dir / "in.ass.lock"));
    const RunResult next =
        run_corelist({"in.txt", "A", "B", "C"}, dir.path());
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(read_file(dir / "in.ass"), old_list + "A,B,C\r\n");
    EXPECT_EQ(files_in(dir.path()).size(), 2u);  // in.txt, in.ass
  }
}

// Each way a run can end early, at each call that writes the batch file,
// its file beside the name or moves that into place. The content with the
// stem "cell" and a first line of 30 characters is 263 bytes: more than two
// 128-byte buffers.
TEST_F(SignalInjection, CorebatLeavesNoPartOfABatchFile) {
  const std::string old_batch = "an earlier run's batch file\r\n";
  std::string p30 = "10";
  while (p30.size() < 30) p30 += ",1";
  const std::string n30 = normal_content(p30, "cell");
  ASSERT_EQ(n30.size(), 263u);

  struct Content {
    std::string core;
    std::string batch;
  } contents[] = {{p30 + "\r\n", n30}, {"x\r\n", error_content}};
  struct Point {
    const char* call;
    int nth;
  } points[] = {{"write", 1}, {"write", 2}, {"write", 3}, {"close", 1}, {"rename", 1}};
  struct Ending {
    const char* what;
    Fault fault;  // call, file and nth are the point's
    int exit_code;
  } endings[] = {
      {"SIGINT", {"", "", 0, 0, -1, SIGINT}, 255},
      {"SIGTERM", {"", "", 0, 0, -1, SIGTERM}, killed_by(SIGTERM)},
      {"SIGHUP", {"", "", 0, 0, -1, SIGHUP}, killed_by(SIGHUP)},
      {"SIGKILL", {"", "", 0, 0, -1, SIGKILL}, killed_by(SIGKILL)},
      {"EIO", {"", "", 0, EIO}, 160},
      {"ENOSPC", {"", "", 0, ENOSPC}, 101},
      {"a short write", {"", "", 0, 0, 5}, 101},
  };
  int strikes = 0;
  for (const Content& content : contents) {
    for (const Point& point : points) {
      for (const Ending& ending : endings) {
        if (ending.fault.keep >= 0 && std::string(point.call) != "write") continue;
        for (const bool had_batch : {true, false}) {
          SCOPED_TRACE(std::string(ending.what) + " at " + point.call + " " +
                       std::to_string(point.nth) + (had_batch ? ", over an earlier batch file" : "") +
                       ", core file " + content.core);
          dir.clear();
          write_file(dir / "cell.cor", content.core);
          if (had_batch) write_file(dir / "cell_.bat", old_batch);
          Fault fault = ending.fault;
          fault.call = point.call;
          fault.file = "cell_.bat*";  // the batch file and any file beside it
          fault.nth = point.nth;
          bool struck = false;
          const RunResult result = run_with("COREBAT", COREBAT_PATH, {"cell.cor"}, fault, &struck);
          strikes += struck ? 1 : 0;

          std::map<std::string, std::string> files = files_in(dir.path());
          EXPECT_EQ(files["cell.cor"], content.core);
          files.erase("cell.cor");
          const std::optional<std::string> batch =
              files.count("cell_.bat") != 0 ? std::optional(files["cell_.bat"]) : std::nullopt;
          files.erase("cell_.bat");
          if (ending.fault.signal == SIGKILL) {
            // No clean-up after a kill: a file beside may stay, known by
            // its name.
            for (const auto& [name, bytes] : files) {
              EXPECT_EQ(name.rfind("cell_.bat.tmp-", 0), 0u) << name;
            }
            files.clear();
          }
          EXPECT_TRUE(files.empty()) << "left behind: " << files.begin()->first;

          const std::optional<std::string> before =
              had_batch ? std::optional(old_batch) : std::nullopt;
          if (!struck) {
            EXPECT_EQ(result.exit_code, 0);
            EXPECT_EQ(result.standard_output, "");
            EXPECT_EQ(batch, content.batch);
          } else if (ending.fault.signal != 0) {
            EXPECT_EQ(result.exit_code, ending.exit_code);
            EXPECT_EQ(result.standard_output, "");
            EXPECT_TRUE(batch == before || batch == content.batch) << batch.value_or("(none)");
          } else {
            EXPECT_EQ(result.exit_code, ending.exit_code);
            EXPECT_EQ(result.standard_output.rfind("Runtime error " +
                                                       std::to_string(ending.exit_code) +
                                                       " at 0000:01", 0),
                      0u)
                << result.standard_output;
            EXPECT_EQ(batch, before);
          }
          EXPECT_EQ(result.standard_error, "");
        }
      }
    }
  }
  // Every first write, close and move came: 19 endings there for each
  // content, with and without an earlier batch file.
  EXPECT_GE(strikes, 76);
}

// A batch-file name that is a symbolic link: the link is replaced by the
// new batch file, and what it points at stays as it was (or missing).
TEST_F(SignalInjection, CorebatReplacesALinkAndLeavesItsTargetAlone) {
  TempDir elsewhere;
  write_file(elsewhere / "precious.txt", "not a batch file\r\n");
  struct Case {
    const char* what;
    fs::path target;
  } cases[] = {
      {"link to a file", elsewhere / "precious.txt"},
      {"link to a missing file", elsewhere / "missing.txt"},
      {"link to the null device", "/dev/null"},
  };
  const std::string point = "0.25,0.5,0.75";
  for (const Case& c : cases) {
    for (const std::string& core : {point + "\r\n", std::string("x\r\n")}) {
      SCOPED_TRACE(std::string(c.what) + ", core file " + core);
      dir.clear();
      write_file(dir / "cell.cor", core);
      fs::create_symlink(c.target, dir / "cell_.bat");
      const RunResult result =
          run_corebat({"cell.cor"}, dir.path());
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(result.standard_output, "");
      EXPECT_FALSE(fs::is_symlink(dir / "cell_.bat"));
      const std::map<std::string, std::string> expected{
          {"cell.cor", core},
          {"cell_.bat", core == "x\r\n" ? error_content
                                        : normal_content(point, "cell")}};
      EXPECT_EQ(files_in(dir.path()), expected);
      EXPECT_EQ(read_file(elsewhere / "precious.txt"), "not a batch file\r\n");
      EXPECT_FALSE(fs::exists(elsewhere / "missing.txt"));
      struct stat null {};
      ASSERT_EQ(stat("/dev/null", &null), 0);
      EXPECT_TRUE(S_ISCHR(null.st_mode));
    }
  }
  // A run that fails leaves the link as it was.
  dir.clear();
  write_file(dir / "cell.cor", point + "\r\n");
  fs::create_symlink(elsewhere / "precious.txt", dir / "cell_.bat");
  bool struck = false;
  expect_stop(run_with("COREBAT", COREBAT_PATH, {"cell.cor"}, {"write", "cell_.bat*", 1, EIO},
                       &struck),
              160, "0000:0107");
  EXPECT_TRUE(struck);
  const std::map<std::string, std::string> expected{
      {"cell.cor", point + "\r\n"}, {"cell_.bat", "-> " + (elsewhere / "precious.txt").string()}};
  EXPECT_EQ(files_in(dir.path()), expected);
  EXPECT_EQ(read_file(elsewhere / "precious.txt"), "not a batch file\r\n");
}

}  // namespace
}  // namespace core::testing
