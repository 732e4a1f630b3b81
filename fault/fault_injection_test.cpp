// Every io_check of both programs, reached on the built binaries: the fault
// layer (fault_preload.cpp) makes the read, write or close behind each one
// fail with a real error, and the test checks the exit code, the stop
// message, the empty standard error and every file left in the directory.
#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/tool_run.h"
#include "testing/batch_cases.h"
#include "fault/fault_support.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;

// How a run should end: `location` empty for the normal end.
struct Ending {
  int number = 0;
  std::string location;
};

void expect_ending(const RunResult& result, const Ending& ending) {
  if (ending.location.empty()) {
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "");
  } else {
    expect_stop(result, ending.number, ending.location);
  }
}

class FaultInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    if (under_runner()) GTEST_SKIP() << "the fault layer is a preload for this system's programs";
  }

  RunResult corebat(const std::vector<std::string>& arguments, const RunOptions& options) {
    return run_corebat(arguments, dir.path(), options);
  }

  RunResult corelist(const std::vector<std::string>& arguments, const RunOptions& options) {
    return run_corelist(arguments, dir.path(), options);
  }

  TempDir dir;
};

// Line ends of the normal content with the stem "cell" and a first line of
// P characters: 32, 75 + P, 120 + 2P, 173 + 3P. The new batch file is
// written beside its name (cell_.bat.tmp-PID, which "cell_.bat*" takes),
// out at each 128 bytes and at the close, so P picks the line whose
// io_check sees a failed write-out; at the close it is moved over the name.
// A run that fails on the batch file leaves the earlier one as it was, and
// nothing beside it.
TEST_F(FaultInjection, Corebat) {
  const std::string old_batch = "an earlier run's batch file\r\n";
  const std::string p13 = "0.25,0.5,0.75";       // write-outs in line 3 and at the close
  const std::string p30 = point_of_length(30);   // in lines 3 and 4 and at the close
  const std::string p55 = point_of_length(55);   // in line 2 first
  const std::string p127 = point_of_length(127); // CR ends the first read, LF in the next
  const std::string p200 = point_of_length(200);
  const std::string n13 = normal_content(p13, "cell");
  const std::string n30 = normal_content(p30, "cell");
  ASSERT_EQ(n13.size(), 212u);
  ASSERT_EQ(n30.size(), 263u);

  struct Case {
    const char* what;
    std::string core;
    Fault fault;
    Ending ending;
    std::string batch;  // what the batch file holds afterwards
  } cases[] = {
      {"read fails", p13 + "\r\n", {"read", "cell.cor"}, {161, "0000:0101"}, old_batch},
      {"second read of a long line fails", p200 + "\r\n", {"read", "cell.cor", 2},
       {161, "0000:0101"}, old_batch},
      // One line is read: its end is passed over only for a line behind it.
      {"no read for the line feed", p127 + "\r\n", {"read", "cell.cor", 2}, {},
       normal_content(p127, "cell")},
      {"interrupted read is retried", p13 + "\r\n", {"read", "cell.cor", 1, EINTR}, {}, n13},
      {"close of the core file fails", p13 + "\r\n", {"close", "cell.cor"}, {160, "0000:0102"},
       old_batch},
      {"interrupted close counts as done", p13, {"close", "cell.cor", 1, EINTR}, {}, n13},
      {"write-out in line 2", p55, {"write", "cell_.bat*", 1, ENOSPC}, {101, "0000:0106"},
       old_batch},
      {"write-out in line 3", p13, {"write", "cell_.bat*", 1, EIO}, {160, "0000:0107"},
       old_batch},
      {"write-out in line 4", p30, {"write", "cell_.bat*", 2, ENOSPC}, {101, "0000:0108"},
       old_batch},
      {"write-out at the close", p30, {"write", "cell_.bat*", 3, EIO}, {160, "0000:0109"},
       old_batch},
      {"disk full half-way through a write-out", p13, {"write", "cell_.bat*", 1, 0, 64},
       {101, "0000:0107"}, old_batch},
      {"short write at the close", p13, {"write", "cell_.bat*", 2, 0, 20}, {101, "0000:0109"},
       old_batch},
      {"error content written out at the close", "x", {"write", "cell_.bat*", 1, ENOSPC},
       {101, "0000:0109"}, old_batch},
      {"close of the new batch file fails", p13, {"close", "cell_.bat*"}, {160, "0000:0109"},
       old_batch},
      {"move over the name fails", p13, {"rename", "cell_.bat*", 1, EIO}, {160, "0000:0109"},
       old_batch},
      {"move over the name finds no room", "x", {"rename", "cell_.bat*", 1, ENOSPC},
       {101, "0000:0109"}, old_batch},
      {"interrupted write is retried", p13, {"write", "cell_.bat*", 1, EINTR}, {}, n13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.clear();
    write_file(dir / "cell.cor", c.core);
    write_file(dir / "cell_.bat", old_batch);
    expect_ending(corebat({"cell.cor"}, with_fault(c.fault)), c.ending);
    const std::map<std::string, std::string> expected{{"cell.cor", c.core}, {"cell_.bat", c.batch}};
    EXPECT_EQ(files_in(dir.path()), expected);
  }
}

// A batch-file name that is a link to a device is replaced by a regular
// file like any other name; the device is never written. A failed run
// leaves the link as it was.
TEST_F(FaultInjection, CorebatOverALinkToADevice) {
  struct Case {
    const char* what;
    std::string core;
    Fault fault;
    Ending ending;
    bool replaced;
  } cases[] = {
      {"error content", "x", {"write", "null", 1, EIO}, {}, true},
      {"normal content", "1,2,3", {"write", "null", 1, EIO}, {}, true},
      {"a short write is a failure here", "1,2,3", {"write", "cell_.bat*", 1, 0, 5},
       {101, "0000:0107"}, false},
      {"error content fails at the close", "x", {"write", "cell_.bat*", 1, EIO},
       {160, "0000:0109"}, false},
      {"normal content fails in line 3", "1,2,3", {"write", "cell_.bat*", 1, EIO},
       {160, "0000:0107"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.clear();
    write_file(dir / "cell.cor", c.core);
    fs::create_symlink("/dev/null", dir / "cell_.bat");
    expect_ending(corebat({"cell.cor"}, with_fault(c.fault)), c.ending);
    const std::string batch =
        !c.replaced       ? "-> /dev/null"
        : c.core == "x"   ? error_content
                          : normal_content(c.core, "cell");
    const std::map<std::string, std::string> expected{{"cell.cor", c.core}, {"cell_.bat", batch}};
    EXPECT_EQ(files_in(dir.path()), expected);
  }
}

TEST_F(FaultInjection, CorebatStandardInput) {
  RunOptions options = with_fault({"read", "stdin"});
  options.standard_input = "1,2,3\r\n";
  expect_stop(corebat({}, options), 161, "0000:0101");
  EXPECT_TRUE(files_in(dir.path()).empty());  // no "_.bat"
}

// The list file ends in a Ctrl-Z, so any open of it shows: the open for
// appending cuts it off. The record goes out in one write of the whole line;
// a run that fails on it cuts the list file back to its length after the
// open, so nothing of the record stays.
TEST_F(FaultInjection, Corelist) {
  const std::string old_list = "1,2,3\r\n\x1a";
  const std::string cut_list = "1,2,3\r\n";
  const std::string input = "x\r\n";
  const std::string long_line = point_of_length(200) + "\r\n";
  const std::vector<std::string> short_fields{"in.txt", "a", "b", "c"};
  const std::string short_record = "a,b,c\r\n";
  const std::vector<std::string>& long_fields = long_record_arguments;

  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> arguments;
    Fault fault;
    Ending ending;
    std::string list;  // what the list file holds afterwards
    bool list_exists = true;   // before the run, with old_list
    bool from_stdin = false;   // no arguments: the input on standard input
  } cases[] = {
      {"read fails", input, short_fields, {"read", "in.txt"}, {161, "0000:0201"}, old_list},
      {"second read of a long line fails", long_line, short_fields, {"read", "in.txt", 2},
       {161, "0000:0201"}, old_list},
      {"interrupted read is retried", input, short_fields, {"read", "in.txt", 1, EINTR}, {},
       cut_list + short_record},
      {"close of the input fails", input, short_fields, {"close", "in.txt"}, {160, "0000:0202"},
       old_list},
      {"write of a long record fails", input, long_fields, {"write", "in.ass", 1, EIO},
       {160, "0000:0203"}, cut_list},
      {"write of a short record finds the disk full", input, short_fields,
       {"write", "in.ass", 1, ENOSPC}, {101, "0000:0203"}, cut_list},
      {"disk full half-way through a long record", input, long_fields,
       {"write", "in.ass", 1, 0, 100}, {101, "0000:0203"}, cut_list},
      {"disk full half-way through a short record", input, short_fields,
       {"write", "in.ass", 1, 0, 3}, {101, "0000:0203"}, cut_list},
      {"a long record is one write: no second one to fail", input, long_fields,
       {"write", "in.ass", 2, ENOSPC}, {}, cut_list + long_record},
      {"interrupted write of the record is retried", input, long_fields,
       {"write", "in.ass", 1, EINTR}, {}, cut_list + long_record},
      {"close of the list file fails", input, short_fields, {"close", "in.ass"},
       {160, "0000:0204"}, cut_list + short_record},
      {"close of the list file fails after a long record", input, long_fields,
       {"close", "in.ass"}, {160, "0000:0204"}, cut_list + long_record},
      // The look for a Ctrl-Z and its cut are not reported; the record then
      // goes behind the file's last byte.
      {"read of the list file's end fails", input, short_fields, {"read", "in.ass"}, {},
       old_list + short_record},
      {"cut of the Ctrl-Z fails", input, short_fields, {"ftruncate", "in.ass"}, {},
       old_list + short_record},
      // A failed input creates no list file: neither "in.ass" nor ".ass".
      {"read fails, no list file yet", input, short_fields, {"read", "in.txt"},
       {161, "0000:0201"}, "", false},
      {"close of the input fails, no list file yet", input, short_fields, {"close", "in.txt"},
       {160, "0000:0202"}, "", false},
      {"read of standard input fails, no list file yet", input, {}, {"read", "stdin"},
       {161, "0000:0201"}, "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.clear();
    write_file(dir / "in.txt", c.input);
    if (c.list_exists) write_file(dir / "in.ass", old_list);
    RunOptions options = with_fault(c.fault);
    if (c.from_stdin) options.standard_input = c.input;
    expect_ending(corelist(c.arguments, options), c.ending);
    std::map<std::string, std::string> expected{{"in.txt", c.input}};
    if (c.list_exists) expected["in.ass"] = c.list;
    EXPECT_EQ(files_in(dir.path()), expected);
  }
}

// A system error number that the tools' numbering has no meaning for is
// reported as it is, unless it equals one of the numbering's own: then it
// is a general failure, 162. On Linux 80 is ELIBBAD, 101 to 105 are network
// errors (104 a reset connection); 150 to 162 are no Linux numbers but
// another system's may be.
TEST_F(FaultInjection, SystemErrorNumbersNeverReadAsTheToolsOwn) {
  const int own[] = {80, 101, 102, 103, 104, 105, 150, 152, 160, 161, 162};
  const int others[] = {71, 79, 81, 100, 106, 149, 163};
  std::vector<std::pair<int, int>> cases;  // injected, reported
  for (int number : own) cases.emplace_back(number, 162);
  for (int number : others) cases.emplace_back(number, number);
  for (const auto& [injected, reported] : cases) {
    SCOPED_TRACE("errno " + std::to_string(injected));
    dir.clear();
    write_file(dir / "cell.cor", "1,2,3\r\n");
    expect_stop(corebat({"cell.cor"}, with_fault({"read", "cell.cor", 1, injected})), reported,
                "0000:0101");
    expect_stop(corelist({"cell.cor", "a", "b", "c"}, with_fault({"read", "cell.cor", 1, injected})),
                reported, "0000:0201");
    // Standard input, as from a socket that was reset.
    RunOptions options = with_fault({"read", "stdin", 1, injected});
    options.standard_input = "1,2,3\r\n";
    expect_stop(corebat({}, options), reported, "0000:0101");
    const std::map<std::string, std::string> expected{{"cell.cor", "1,2,3\r\n"}};
    EXPECT_EQ(files_in(dir.path()), expected);
  }
}

}  // namespace
}  // namespace core::testing
