// corelist as its users run it: the built program in a directory of its
// own, with whole files, exit codes and outputs compared byte for byte.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testing/tool_run.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;

class Corelist : public ::testing::Test {
 protected:
  std::vector<std::string> command() { return tool_command("CORELIST", CORELIST_PATH); }

  RunResult corelist(const std::vector<std::string>& arguments, RunOptions options = {}) {
    return run_corelist(arguments, dir.path(), options);
  }

  TempDir dir;
};

TEST_F(Corelist, AppendsTheRecordWhenTheFirstLineIsNotEmpty) {
  write_file(dir / "core.txt", "0.25,0.5\r\n");
  expect_clean_end(corelist({"core.txt", "a", "b", "c"}));
  EXPECT_EQ(read_file(dir / "core.ass"), "a,b,c\r\n");
  expect_clean_end(corelist({"core.txt", "3", "4", "5", "ignored", "too"}));
  EXPECT_EQ(read_file(dir / "core.ass"), "a,b,c\r\n3,4,5\r\n");
}

TEST_F(Corelist, FirstLinesDecide) {
  struct Case {
    std::string input;
    bool record;
  } cases[] = {
      {"", false},
      {"\r\nlater lines\r\n", false},
      {"\rx", false},
      {"\x1a" "x\r\n", false},
      {"   \r\n", true},  // blanks are characters
      {"\nx", true},      // a line feed alone is an ordinary character
      {"x", true},
      {"x\x1a", true},
      {std::string(300, 'y'), true},
  };
  for (const Case& c : cases) {
    write_file(dir / "in.txt", c.input);
    fs::remove(dir / "in.ass");
    expect_clean_end(corelist({"in.txt", "f1", "f2", "f3"}));
    EXPECT_EQ(read_file(dir / "in.ass"), c.record ? "f1,f2,f3\r\n" : "") << c.input;
  }
}

TEST_F(Corelist, MissingFieldsAreEmptyAndLongOnesAreCut) {
  write_file(dir / "in.txt", "x\r\n");
  expect_clean_end(corelist({"in.txt"}));
  expect_clean_end(corelist({"in.txt", "a"}));
  expect_clean_end(corelist({"in.txt", "a", "b"}));
  // Wine makes a Windows command line of these words: it escapes quotation
  // marks (BatchCmd.QuotationMarksReachTheProgramAsTyped shows them arriving
  // as typed from cmd) and recodes UTF-8 into the ANSI code page, so the
  // UTF-8 C3 A9 (an e with acute) reaches the program as the byte E9.
  const std::string quoted = under_runner() ? "'q'" : "\"q\"";
  const std::string byte_e9 = under_runner() ? "\xc3\xa9" : "\xe9";
  expect_clean_end(corelist({"in.txt", "a,b", quoted, byte_e9}));
  const std::string long_field(100, 'L');
  expect_clean_end(corelist({"in.txt", long_field, "x", long_field}));
  EXPECT_EQ(read_file(dir / "in.ass"), ",,\r\na,,\r\na,b,\r\na,b," + quoted + ",\xe9\r\n" +
                                           std::string(64, 'L') + ",x," + std::string(64, 'L') +
                                           "\r\n");
}

TEST_F(Corelist, ListFileNames) {
  fs::create_directories(dir / "dir.x");
  struct Case {
    std::string argument;
    std::string list_file;
  } cases[] = {
      {"core.txt", "core.ass"},      {"core", "core.ass"},          {"a.b", "a.ass"},
      {"core.data", "corea.ass"},    {"./core.txt", "re.txt.ass"},  {"dir.x/core.txt", "dirore.txt.ass"},
      {std::string(70, 'n'), std::string(64, 'n') + ".ass"},
  };
  for (const Case& c : cases) {
    const std::string input = c.argument.substr(0, 64);
    write_file(dir / input, "x\r\n");
    fs::remove(dir / c.list_file);
    expect_clean_end(corelist({c.argument, "1", "2", "3"}));
    EXPECT_EQ(read_file(dir / c.list_file), "1,2,3\r\n") << c.argument;
  }
}

TEST_F(Corelist, MissingInputStillOpensOrCreatesTheListFile) {
  expect_clean_end(corelist({"missing.txt", "a", "b", "c"}));
  ASSERT_TRUE(fs::exists(dir / "missing.ass"));
  EXPECT_EQ(read_file(dir / "missing.ass"), "");
  write_file(dir / "missing.ass", "kept\r\n\x1a\x1a");
  expect_clean_end(corelist({"missing.txt", "a", "b", "c"}));
  EXPECT_EQ(read_file(dir / "missing.ass"), "kept\r\n");  // only the Ctrl-Z cut
  fs::create_directory(dir / "adir");
  expect_clean_end(corelist({"adir", "a"}));
  EXPECT_EQ(read_file(dir / "adir.ass"), "");
}

TEST_F(Corelist, TheTrailingCtrlZCut) {
  write_file(dir / "in.txt", "x\r\n");
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      {"a,b,c\r\n\x1a", "a,b,c\r\n"},
      {"a,b,c\r\n\x1a" "junk\x1a", "a,b,c\r\n"},
      {"no line end", "no line end"},  // the record continues that line
      // A Ctrl-Z before the last 128 bytes stays.
      {"\x1a" + std::string(128, 'k'), "\x1a" + std::string(128, 'k')},
      {"\x1a" + std::string(127, 'k'), ""},
  };
  for (const Case& c : cases) {
    write_file(dir / "in.ass", c.before);
    expect_clean_end(corelist({"in.txt", "1", "2", "3"}));
    EXPECT_EQ(read_file(dir / "in.ass"), c.after + "1,2,3\r\n") << c.before.size();
  }
}

TEST_F(Corelist, NoArgumentsReadsStandardInput) {
  RunOptions options;
  options.standard_input = "typed\r\n";
  expect_clean_end(corelist({}, options));
  EXPECT_EQ(read_file(dir / ".ass"), ",,\r\n");
  options.standard_input = "\r\n";
  expect_clean_end(corelist({}, options));
  EXPECT_EQ(read_file(dir / ".ass"), ",,\r\n");
}

TEST_F(Corelist, TheInputMayBeTheListFileItself) {
  write_file(dir / "x.ass", "first\r\n");
  expect_clean_end(corelist({"x.ass", "1", "2", "3"}));
  EXPECT_EQ(read_file(dir / "x.ass"), "first\r\n1,2,3\r\n");
  write_file(dir / "y.ass", "");
  expect_clean_end(corelist({"y.ass", "1", "2", "3"}));
  EXPECT_EQ(read_file(dir / "y.ass"), "");
}

TEST_F(Corelist, AListFileThatCanNeitherBeOpenedNorCreatedIs103) {
  write_file(dir / "in.txt", "x\r\n");
  expect_stop(corelist({"nodir/in.txt", "a"}), 103, "0000:0204");
  fs::create_directory(dir / "in.ass");
  expect_stop(corelist({"in.txt", "a"}), 103, "0000:0204");
  fs::create_directory(dir / "missing.ass");
  expect_stop(corelist({"missing.txt"}), 103, "0000:0204");  // no record due
}

TEST_F(Corelist, AnExistingListFileThatRefusesToOpenIsLeftAlone) {
  if (under_runner()) GTEST_SKIP() << "cannot drop to another user under the runner";
  write_file(dir / "in.txt", "x\r\n");
  const std::string records = "1,2,3\r\n4,5,6\r\n";
  write_file(dir / "in.ass", records);
  // Write-only: it opens for writing but not for reading and writing.
  fs::permissions(dir / "in.ass", fs::perms::owner_write | fs::perms::group_write |
                                      fs::perms::others_write);
  RunOptions nobody;
  nobody.as_nobody = true;
  expect_stop(corelist({"in.txt", "7", "8", "9"}, nobody), 103, "0000:0204");
  fs::permissions(dir / "in.ass", fs::perms::owner_read, fs::perm_options::add);
  EXPECT_EQ(read_file(dir / "in.ass"), records);
}

TEST_F(Corelist, FailuresOfTheRealSystem) {
  if (under_runner()) GTEST_SKIP() << "no /dev/full or /proc for Windows programs";
  // /proc/self/mem opens, but reading its first page fails with EIO.
  expect_stop(corelist({"/proc/self/mem", "a"}), 161, "0000:0201");
  write_file(dir / "in.txt", "x\r\n");
  fs::create_symlink("/dev/full", dir / "in.ass");
  expect_stop(corelist({"in.txt", "a"}), 101, "0000:0203");
  // No record due: nothing is written, so the full device never shows.
  write_file(dir / "empty.txt", "");
  fs::create_symlink("/dev/full", dir / "empty.ass");
  expect_clean_end(corelist({"empty.txt", "a"}));
}

TEST_F(Corelist, AListFileThatIsAPipeGetsTheRecord) {
  if (under_runner()) GTEST_SKIP() << "named pipes are this system's own";
  write_file(dir / "in.txt", "x\r\n");
  ASSERT_EQ(mkfifo((dir / "in.ass").c_str(), 0666), 0);
  // Held open here, so what corelist writes stays in the pipe to be read.
  const int pipe = open((dir / "in.ass").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(pipe, 0);
  expect_clean_end(corelist({"in.txt", "a", "b", "c"}));
  char bytes[64];
  const ssize_t count = read(pipe, bytes, sizeof bytes);
  close(pipe);
  EXPECT_EQ(std::string(bytes, count > 0 ? static_cast<std::size_t>(count) : 0), "a,b,c\r\n");
}

// A list file past 4 GiB, made sparse (a hole of zero bytes, then its last
// lines), so it takes no disk. The record goes behind it, and the trailing
// Ctrl-Z cut and the cut of a torn record work there too: an offset or a
// length cut to 32 bits would write into the hole's first bytes instead, or
// make the file shorter.
TEST_F(Corelist, AListFilePast4GiBTakesItsRecordAtItsEnd) {
  constexpr off_t hole = (off_t{1} << 32) + 5;
  write_file(dir / "in.txt", "x\r\n");
  struct Case {
    const char* what;
    std::string last_lines;  // behind the hole
    std::string after;
  } cases[] = {
      {"lines", "a,b,c\r\n", "a,b,c\r\n1,2,3\r\n"},
      {"a trailing Ctrl-Z", "a,b,c\r\n\x1a" "junk", "a,b,c\r\n1,2,3\r\n"},
      {"a torn record", "a,b,c\r\nd,e" + std::string(9, '\0'), "a,b,c\r\n1,2,3\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path list = dir / "in.ass";
    {
      const int file = open(list.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      ASSERT_GE(file, 0);
      ASSERT_EQ(ftruncate(file, hole), 0);
      ASSERT_EQ(pwrite(file, c.last_lines.data(), c.last_lines.size(), hole),
                static_cast<ssize_t>(c.last_lines.size()));
      close(file);
    }
    expect_clean_end(corelist({"in.txt", "1", "2", "3"}));

    const int file = open(list.c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    struct stat status {};
    ASSERT_EQ(fstat(file, &status), 0);
    EXPECT_EQ(status.st_size, hole + static_cast<off_t>(c.after.size()));
    EXPECT_LT(status.st_blocks, 1024) << "the hole was written out";
    std::string behind(c.after.size() + 16, '?');
    const ssize_t count = pread(file, behind.data(), behind.size(), hole);
    behind.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    std::string front(4096, '?');
    EXPECT_EQ(pread(file, front.data(), front.size(), 0), 4096);
    close(file);
    EXPECT_EQ(behind, c.after);
    EXPECT_EQ(front, std::string(4096, '\0'));
  }
}

// Many runs at once on one list file: every record arrives whole, once.
TEST_F(Corelist, ParallelRunsLoseNothing) {
  write_file(dir / "cells.cor", "0.25,0.5,0.75\r\n");
  const int runs = under_runner() ? 100 : 150;
  const int rounds = under_runner() ? 1 : 8;
  std::set<std::string> expected;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::vector<std::string>> commands;
    for (int i = 0; i < runs; ++i) {
      std::vector<std::string> command = this->command();
      const std::string id = std::to_string(round) + "-" + std::to_string(i);
      command.insert(command.end(), {"cells.cor", "cell" + id, id, "end" + id});
      commands.push_back(command);
      expected.insert("cell" + id + "," + id + ",end" + id);
    }
    for (int code : run_all_at_once(commands, dir.path())) ASSERT_EQ(code, 0);
  }
  const std::string list = read_file(dir / "cells.ass");
  expect_whole_records(list, expected);
}

}  // namespace
}  // namespace core::testing
