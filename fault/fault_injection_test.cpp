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

#include "common/tool_run.h"
#include "corebat/batch_contents.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;

struct Fault {
  std::string call;  // read, write or close
  std::string file;  // last component of the path it strikes
  int nth = 1;
  int error = EIO;
  int keep = -1;  // from 0: a short write of that many bytes
};

RunOptions with_fault(const Fault& fault) {
  RunOptions options;
  options.environment = {
      std::string("LD_PRELOAD=") + FAULT_PRELOAD_PATH,
      "FAULT_CALL=" + fault.call,
      "FAULT_FILE=" + fault.file,
      "FAULT_NTH=" + std::to_string(fault.nth),
      "FAULT_ERRNO=" + std::to_string(fault.error),
      "FAULT_KEEP=" + std::to_string(fault.keep),
      // The sanitizer runtime of a sanitized build then need not be loaded
      // first; the layer only forwards to whatever comes after it.
      "ASAN_OPTIONS=verify_asan_link_order=0",
  };
  return options;
}

// Every file in `directory` with its bytes; a symbolic link shows as "->"
// and its target, so a device in the place of a file stays visible.
std::map<std::string, std::string> files_in(const fs::path& directory) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    files[name] = entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string()
                                     : read_file(entry.path());
  }
  return files;
}

// A first line of `length` characters that is a list of numbers.
std::string point_of_length(std::size_t length) {
  std::string point = length % 2 == 0 ? "10" : "1";
  while (point.size() < length) point += ",1";
  return point;
}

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
    return run(tool_command("COREBAT", COREBAT_PATH), arguments, dir.path(), options);
  }

  RunResult corelist(const std::vector<std::string>& arguments, const RunOptions& options) {
    return run(tool_command("CORELIST", CORELIST_PATH), arguments, dir.path(), options);
  }

  void clear() {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
      fs::remove_all(entry.path());
    }
  }

  TempDir dir;
};

// Line ends of the normal content with the stem "cell" and a first line of
// P characters: 32, 75 + P, 120 + 2P, 173 + 3P. A disk file is written out
// at each 128 bytes and at the close, so P picks the line whose io_check
// sees a failed write-out.
TEST_F(FaultInjection, Corebat) {
  const std::string old_batch = "an earlier run's batch file\r\n";
  const std::string p13 = "0.25,0.5,0.75";       // write-outs in line 3 and at the close
  const std::string p30 = point_of_length(30);   // in lines 3 and 4 and at the close
  const std::string p55 = point_of_length(55);   // in line 2 first
  const std::string p127 = point_of_length(127); // CR ends the first read, LF in the next
  const std::string p200 = point_of_length(200);
  const std::string n13 = batch_normal_content(p13, "cell");
  const std::string n30 = batch_normal_content(p30, "cell");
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
      {"read for the line feed fails", p127 + "\r\n", {"read", "cell.cor", 2},
       {161, "0000:0101"}, old_batch},
      {"interrupted read is retried", p13 + "\r\n", {"read", "cell.cor", 1, EINTR}, {}, n13},
      {"close of the core file fails", p13 + "\r\n", {"close", "cell.cor"}, {160, "0000:0102"},
       old_batch},
      {"interrupted close counts as done", p13, {"close", "cell.cor", 1, EINTR}, {}, n13},
      {"write-out in line 2", p55, {"write", "cell_.bat", 1, ENOSPC}, {101, "0000:0106"}, ""},
      {"write-out in line 3", p13, {"write", "cell_.bat", 1, EIO}, {160, "0000:0107"}, ""},
      {"write-out in line 4", p30, {"write", "cell_.bat", 2, ENOSPC}, {101, "0000:0108"},
       n30.substr(0, 128)},
      {"write-out at the close", p30, {"write", "cell_.bat", 3, EIO}, {160, "0000:0109"},
       n30.substr(0, 256)},
      {"disk full half-way through a write-out", p13, {"write", "cell_.bat", 1, 0, 64},
       {101, "0000:0107"}, n13.substr(0, 64)},
      {"short write at the close", p13, {"write", "cell_.bat", 2, 0, 20}, {101, "0000:0109"},
       n13.substr(0, 148)},
      {"error content written out at the close", "x", {"write", "cell_.bat", 1, ENOSPC},
       {101, "0000:0109"}, ""},
      {"close of the batch file fails", p13, {"close", "cell_.bat"}, {160, "0000:0109"}, n13},
      {"interrupted write is retried", p13, {"write", "cell_.bat", 1, EINTR}, {}, n13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    write_file(dir / "cell.cor", c.core);
    write_file(dir / "cell_.bat", old_batch);
    expect_ending(corebat({"cell.cor"}, with_fault(c.fault)), c.ending);
    const std::map<std::string, std::string> expected{{"cell.cor", c.core}, {"cell_.bat", c.batch}};
    EXPECT_EQ(files_in(dir.path()), expected);
  }
}

// A device gets each finished line written at once, so with the batch file
// a device every line's io_check can see its own failed write.
TEST_F(FaultInjection, CorebatOnADevice) {
  struct Case {
    std::string core;
    int nth;
    std::string location;
  } cases[] = {
      {"x", 1, "0000:0103"},     {"x", 2, "0000:0104"},     {"1,2,3", 1, "0000:0105"},
      {"1,2,3", 2, "0000:0106"}, {"1,2,3", 3, "0000:0107"}, {"1,2,3", 4, "0000:0108"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    clear();
    write_file(dir / "cell.cor", c.core);
    fs::create_symlink("/dev/null", dir / "cell_.bat");
    expect_stop(corebat({"cell.cor"}, with_fault({"write", "null", c.nth, EIO})), 160, c.location);
    const std::map<std::string, std::string> expected{{"cell.cor", c.core},
                                                      {"cell_.bat", "-> /dev/null"}};
    EXPECT_EQ(files_in(dir.path()), expected);
  }
  // On a device a short write is no failure.
  expect_ending(corebat({"cell.cor"}, with_fault({"write", "null", 1, 0, 5})), {});
}

TEST_F(FaultInjection, CorebatStandardInput) {
  RunOptions options = with_fault({"read", "stdin"});
  options.standard_input = "1,2,3\r\n";
  expect_stop(corebat({}, options), 161, "0000:0101");
  EXPECT_TRUE(files_in(dir.path()).empty());  // no "_.bat"
}

// The list file ends in a Ctrl-Z, so any open of it shows: the open for
// appending cuts it off.
TEST_F(FaultInjection, Corelist) {
  const std::string old_list = "1,2,3\r\n\x1a";
  const std::string cut_list = "1,2,3\r\n";
  const std::string input = "x\r\n";
  const std::string long_line = point_of_length(200) + "\r\n";
  const std::vector<std::string> short_fields{"in.txt", "a", "b", "c"};
  const std::string short_record = "a,b,c\r\n";
  const std::vector<std::string> long_fields{"in.txt", std::string(64, 'a'), std::string(64, 'b'),
                                             std::string(64, 'c')};
  const std::string long_record =
      std::string(64, 'a') + "," + std::string(64, 'b') + "," + std::string(64, 'c') + "\r\n";

  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> arguments;
    Fault fault;
    Ending ending;
    std::string list;  // what the list file holds afterwards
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
      {"disk full half-way through the record", input, long_fields,
       {"write", "in.ass", 1, 0, 100}, {101, "0000:0203"}, cut_list + long_record.substr(0, 100)},
      {"the rest of a long record fails at the close", input, long_fields,
       {"write", "in.ass", 2, ENOSPC}, {101, "0000:0204"}, cut_list + long_record.substr(0, 128)},
      {"write-out at the close fails", input, short_fields, {"write", "in.ass", 1, ENOSPC},
       {101, "0000:0204"}, cut_list},
      {"close of the list file fails", input, short_fields, {"close", "in.ass"},
       {160, "0000:0204"}, cut_list + short_record},
      // The look for a Ctrl-Z is not reported; the record then goes behind
      // the file's last byte.
      {"read of the list file's end fails", input, short_fields, {"read", "in.ass"}, {},
       old_list + short_record},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    write_file(dir / "in.txt", c.input);
    write_file(dir / "in.ass", old_list);
    expect_ending(corelist(c.arguments, with_fault(c.fault)), c.ending);
    const std::map<std::string, std::string> expected{{"in.txt", c.input}, {"in.ass", c.list}};
    EXPECT_EQ(files_in(dir.path()), expected);
  }
}

TEST_F(FaultInjection, CorelistCreatesNoListFileWhenTheInputFails) {
  write_file(dir / "in.txt", "x\r\n");
  expect_stop(corelist({"in.txt", "a"}, with_fault({"read", "in.txt"})), 161, "0000:0201");
  expect_stop(corelist({"in.txt", "a"}, with_fault({"close", "in.txt"})), 160, "0000:0202");
  RunOptions options = with_fault({"read", "stdin"});
  options.standard_input = "x\r\n";
  expect_stop(corelist({}, options), 161, "0000:0201");
  const std::map<std::string, std::string> expected{{"in.txt", "x\r\n"}};
  EXPECT_EQ(files_in(dir.path()), expected);  // neither "in.ass" nor ".ass"
}

}  // namespace
}  // namespace core::testing
