// corebat as its users run it: the built program in a directory of its own,
// with whole files, exit codes and outputs compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testing/tool_run.h"
#include "testing/batch_cases.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;

class Corebat : public ::testing::Test {
 protected:
  RunResult corebat(const std::vector<std::string>& arguments, RunOptions options = {}) {
    return run_corebat(arguments, dir.path(), options);
  }

  // Runs corebat on a core file with `first_line` and gives the batch file.
  std::string batch_for(const std::string& core_bytes) {
    write_file(dir / "cell.cor", core_bytes);
    fs::remove(dir / "cell_.bat");
    RunResult result = corebat({"cell.cor"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "");
    return read_file(dir / "cell_.bat");
  }

  TempDir dir;
};

TEST_F(Corebat, TypicalRun) {
  write_file(dir / "cell7.cor", "0.25,0.5,0.75\r\n1,2,3\r\n");
  RunResult result = corebat({"cell7.cor"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(read_file(dir / "cell7_.bat"),
            "REM final input file for qhull\r\n"
            "qhalf s Fp H0.25,0.5,0.75 < cell7.h | qhull  m > cell7.m\r\n"
            "qhalf s Fp H0.25,0.5,0.75 < cell7.h | qhull  p > cell7.txt\r\n"
            "qhalf s Fp H0.25,0.5,0.75 < cell7.h | qhull  s Fa p Tv > cell7.asc\r\n");
}

TEST_F(Corebat, FirstLines) {
  struct Case {
    std::string core_bytes;
    std::string point;  // empty: the error content
  } cases[] = {
      {"0.5", "0.5"},
      {"0.5\r\nrest", "0.5"},
      {"0.5\rrest", "0.5"},
      {"1e3,-2.5,.5,+1.E-5,7e$3\r\n", ""},  // "$" exponents stay out of the shell
      {"1e3,-2.5,.5,+1.E-5\r\n", "1e3,-2.5,.5,+1.E-5"},
      {"  1e3,-2.5,.5\r\n", ""},  // blanks would split qhalf's option
      {" 1, 2, 3", ""},
      {"2E$1F", ""},
      {"1,2,3\x1a" "garbage", "1,2,3"},
      {"1,2,3\n4,5,6\n", "1,2,3"},  // LF line ends: only the first line
      {"1,2,3\n& del x\r\n", "1,2,3"},
      {"", ""},
      {"\r\n0.5\r\n", ""},
      {"\x1a" "0.5", ""},
      {"0.5 ,1", ""},      // a blank before the comma
      {"x,1,2", ""},
      {"1,2,", ""},        // every coordinate is checked, an empty one too
      {"1,,2", ""},
      {"0.5,0 & del *.*", ""},
      {"1,2|x", ""},
      {"1\t,2", ""},
      {"1e39,0", ""},
      {"\n1,2", ""},
  };
  for (const Case& c : cases) {
    const std::string expected = c.point.empty() ? error_content : normal_content(c.point, "cell");
    EXPECT_EQ(batch_for(c.core_bytes), expected) << c.core_bytes;
  }
}

// A command line cut at 255 characters would run another point or lose its
// redirection: a line that does not fit whole gives the error content.
TEST_F(Corebat, CommandLinesThatWouldNotFitGiveTheErrorContent) {
  // With the stem "cell" the longest line, the .asc one, is 51 characters
  // plus the point.
  const std::string fits = point_of_length(204);
  const std::string batch = batch_for(fits + "\r\n");
  EXPECT_EQ(batch, normal_content(fits, "cell"));
  EXPECT_EQ(batch.substr(batch.rfind("qhalf")).size(), 255u + 2);
  for (std::size_t length : {205u, 229u, 255u, 300u}) {
    EXPECT_EQ(batch_for(point_of_length(length) + "\r\n"), error_content) << length;
  }
  // The same for a long stem: 64 characters leave room for a point of 84.
  const std::string stem(64, 's');
  for (const auto& [length, fits_whole] : {std::pair{84u, true}, std::pair{85u, false}}) {
    write_file(dir / stem, point_of_length(length) + "\r\n");
    const RunResult run = corebat({stem});
    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    const std::string expected =
        fits_whole ? normal_content(point_of_length(length), stem) : error_content;
    EXPECT_EQ(read_file(dir / (stem.substr(0, 63) + "_.bat")), expected) << length;
  }
}

TEST_F(Corebat, NamesFromTheArgument) {
  // On Windows "d:" names a drive; a plain directory gives the same stem.
  const std::string top = under_runner() ? "dd" : "d:";
  fs::create_directories(dir / top / "work");
  struct Case {
    std::string argument;
    std::string core_file;  // as created on disk
    std::string batch_file;
    std::string stem;
  } cases[] = {
      {"core.dat", "core.dat", "core_.bat", "core"},
      {"halfspace.dat", "halfspace.dat", "halfspae_.bat", "halfspace"},
      {"abcdefgh.x", "abcdefgh.x", "abcdefg_.bat", "abcdefgh"},
      {"abcdefghi", "abcdefghi", "abcdefgi_.bat", "abcdefghi"},
      {"abc", "abc", "abc_.bat", "abc"},
      {"a.b.c", "a.b.c", "a_.bat", "a"},
      {"core.data", "core.data", "corea_.bat", "corea"},
      // The eighth character of d:/work/c1 is the second separator.
      {top + "/work/c1.dat", top + "/work/c1.dat", top + "/workc1_.bat", top + "/work/c1"},
      // Cut to 64 characters before anything else happens.
      {std::string(70, 'n'), std::string(64, 'n'), std::string(63, 'n') + "_.bat",
       std::string(64, 'n')},
  };
  for (const Case& c : cases) {
    write_file(dir / c.core_file, "1,2,3\r\n");
    RunResult result = corebat({c.argument, "ignored", "too"});
    EXPECT_EQ(result.exit_code, 0) << c.argument;
    EXPECT_EQ(read_file(dir / c.batch_file), normal_content("1,2,3", c.stem)) << c.argument;
  }
}

// The stem goes into command lines that cmd and sh run: only characters
// that mean themselves to both are taken.
TEST_F(Corebat, StemsThatAreNotPlainWordsGetTheErrorContent) {
  const std::string unsafe[] = {
      "a&b.cor", "a%b.cor", "a^b", "a|b", "a<b", "a>b", "a\"b", "a;b", "a$b", "a`b", "a(b",
      "a)b", "a*b", "a?b", "a[b", "a]b", "a#b", "a!b", "a=b", "a{b", "a}b", "a'b", "a,b", "~ab",
      "a\\b",
      "c;touch${IFS}PWNED;.cor", "c$(touch${IFS}PWNED).cor"};
  for (const std::string& name : unsafe) {
    write_file(dir / name, "1,2,3\r\n");
    RunResult result = corebat({name});
    std::string stem = name.substr(0, name.find('.'));
    std::string batch_stem = stem.size() < 8 ? stem : stem.substr(0, 7) + stem.substr(8);
    if (under_runner() && name.find_first_of("|<>\"*?\\") != std::string::npos) {
      // Not a file name on Windows ("\\" there leads into a missing
      // directory): the core file is not found, and the batch file with the
      // error content cannot be created either.
      expect_stop(result, 105, "0000:0103");
      EXPECT_FALSE(fs::exists(dir / (batch_stem + "_.bat"))) << name;
      continue;
    }
    EXPECT_EQ(result.exit_code, 0) << name;
    EXPECT_EQ(read_file(dir / (batch_stem + "_.bat")), error_content) << name;
  }
  // Plain words of every kind that is allowed, "~" past the first character.
  struct Plain {
    std::string core_file;
    std::string stem;
    std::string batch_file;
  } plain[] = {
      {"A-z_0+9.cor", "A-z_0+9", "A-z_0+9_.bat"},
      {"ab.cde.cor", "ab.cor", "ab.cor_.bat"},
      {"a~b.cor", "a~b", "a~b_.bat"},
      {"a@b:c.cor", "a@b:c", "a@b:c_.bat"},  // not a file name on Windows
      {"-x.cor", "-x", "-x_.bat"},
      {"\xc3\xa9t\xc3\xa9.cor", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9_.bat"},
  };
  for (const Plain& p : plain) {
    // Windows names its files in its ANSI code page, not in these bytes.
    const bool windows_name = p.core_file.find_first_of(":\x80\xc3") == std::string::npos;
    if (under_runner() && !windows_name) continue;
    write_file(dir / p.core_file, "1,2,3\r\n");
    ASSERT_EQ(corebat({p.core_file}).exit_code, 0) << p.core_file;
    EXPECT_EQ(read_file(dir / p.batch_file), normal_content("1,2,3", p.stem)) << p.core_file;
  }
}

TEST_F(Corebat, CoreFilesThatCannotBeOpened) {
  fs::create_directory(dir / "adir");
  for (const std::string name : {"missing.cor", "adir"}) {
    RunResult result = corebat({name});
    EXPECT_EQ(result.exit_code, 0) << name;
    EXPECT_EQ(result.standard_output, "");
  }
  EXPECT_EQ(read_file(dir / "missing_.bat"), error_content);
  EXPECT_EQ(read_file(dir / "adir_.bat"), error_content);
}

TEST_F(Corebat, NoArgumentReadsStandardInput) {
  RunOptions options;
  options.standard_input = "0.5,1\r\n";
  RunResult result = corebat({}, options);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(read_file(dir / "_.bat"), normal_content("0.5,1", ""));
}

TEST_F(Corebat, ReplacesAnExistingBatchFile) {
  write_file(dir / "cell_.bat", std::string(1000, 'o'));
  write_file(dir / "cell.cor", "1\r\n");
  ASSERT_EQ(corebat({"cell.cor"}).exit_code, 0);
  EXPECT_EQ(read_file(dir / "cell_.bat"), normal_content("1", "cell"));
  write_file(dir / "cell.cor", "bad\r\n");
  ASSERT_EQ(corebat({"cell.cor"}).exit_code, 0);
  EXPECT_EQ(read_file(dir / "cell_.bat"), error_content);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// A run killed while it wrote leaves its new file beside the batch file,
// named with its process id; a later run that gets the same id replaces it
// and its batch file all the same, and leaves nothing beside them. The shell
// makes that file under its own id and then becomes corebat.
TEST_F(Corebat, AStaleFileOfItsOwnProcessIdIsTakenOver) {
  if (under_runner()) GTEST_SKIP() << "process ids are this system's own";
  write_file(dir / "cell.cor", "1,2,3\r\n");
  write_file(dir / "cell_.bat", "an earlier run's batch file\r\n");
  const std::vector<std::string> shell = {
      "/bin/sh", "-c", "printf 'REM fin' >cell_.bat.tmp-$$ && exec \"$@\" cell.cor", "sh"};
  const RunResult result = run(shell, tool_command("COREBAT", COREBAT_PATH), dir.path());
  expect_clean_end(result);
  EXPECT_EQ(read_file(dir / "cell_.bat"), normal_content("1,2,3", "cell"));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"cell.cor", "cell_.bat"}));
}

TEST_F(Corebat, ALinkInThePlaceOfTheBatchFileIsReplaced) {
  if (under_runner()) GTEST_SKIP() << "symbolic links are this system's own";
  write_file(dir / "precious", "keep me\r\n");
  fs::create_symlink("precious", dir / "cell_.bat");
  fs::create_symlink("/dev/full", dir / "full_.bat");
  for (const std::string stem : {"cell", "full"}) {
    write_file(dir / (stem + ".cor"), "1,2,3\r\n");
    ASSERT_EQ(corebat({stem + ".cor"}).exit_code, 0) << stem;
    EXPECT_FALSE(fs::is_symlink(dir / (stem + "_.bat"))) << stem;
    EXPECT_EQ(read_file(dir / (stem + "_.bat")), normal_content("1,2,3", stem)) << stem;
  }
  EXPECT_EQ(read_file(dir / "precious"), "keep me\r\n");
}

// An existing batch file that this user may not write is refused as a
// create would refuse it, and stays as it was.
// Runs that stop with the stop message, and what they leave: the batch
// file that could not be written is left as it was, or never made.
TEST_F(Corebat, RunsThatStop) {
  struct Case {
    const char* what;
    std::string argument;
    int number;
    const char* location;
    bool as_nobody = false;
  } cases[] = {
      {"a directory in the batch file's place", "cell.cor", 105, "0000:0105"},
      {"the same with the error content", "missing.cor", 105, "0000:0103"},
      {"the batch file's directory is missing", "nodir/x.cor", 105, "0000:0103"},
      {"a read-only batch file, for a user it stops", "ro.cor", 105, "0000:0105", true},
      // /proc/self/mem opens, but reading its first page fails with EIO; the
      // run stops before "/proc/sef/mem_.bat" is even tried.
      {"a failed read of the core file", "/proc/self/mem", 161, "0000:0101"},
  };
  write_file(dir / "cell.cor", "1,2,3\r\n");
  fs::create_directory(dir / "cell_.bat");
  fs::create_directory(dir / "missing_.bat");
  write_file(dir / "ro.cor", "1,2,3\r\n");
  write_file(dir / "ro_.bat", "old\r\n");
  fs::permissions(dir / "ro_.bat",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto before = tree_of(dir.path());
  for (const Case& c : cases) {
    if (under_runner() && (c.as_nobody || c.argument.rfind("/proc", 0) == 0)) continue;
    RunOptions options;
    options.as_nobody = c.as_nobody;
    expect_stop(corebat({c.argument}, options), c.number, c.location);
    EXPECT_EQ(tree_of(dir.path()), before) << c.what;
  }
}

}  // namespace
}  // namespace core::testing
