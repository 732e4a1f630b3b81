// corebat as its users run it: the built program in a directory of its own,
// with whole files, exit codes and outputs compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/tool_run.h"
#include "corebat/batch_contents.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;

class Corebat : public ::testing::Test {
 protected:
  RunResult corebat(const std::vector<std::string>& arguments, RunOptions options = {}) {
    return run(tool_command("COREBAT", COREBAT_PATH), arguments, dir.path(), options);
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
      {"  1e3,-2.5,.5\r\n", "  1e3,-2.5,.5"},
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
    const std::string expected =
        c.point.empty() ? batch_error_content() : batch_normal_content(c.point, "cell");
    EXPECT_EQ(batch_for(c.core_bytes), expected) << c.core_bytes;
  }
}

TEST_F(Corebat, LongFirstLinesAreCutAt255) {
  // 300 characters: the first 255 are the point, and the prefix is then full.
  std::string line = "1";
  while (line.size() < 300) line += ",1";
  const std::string batch = batch_for(line + "\r\n");
  const std::string prefix = ("qhalf s Fp H" + line).substr(0, 255);
  EXPECT_EQ(batch, batch_remark() + prefix + "\r\n" + prefix + "\r\n" + prefix + "\r\n");

  // First line and stem of 229 characters together fill the prefix exactly.
  std::string exact = "1";
  while (exact.size() < 225) exact += ",1";
  EXPECT_EQ(exact.size(), 225u);  // with the stem "cell": 229
  const std::string full = "qhalf s Fp H" + exact + " < cell.h | qhull ";
  ASSERT_EQ(full.size(), 255u);
  EXPECT_EQ(batch_for(exact), batch_remark() + full + "\r\n" + full + "\r\n" + full + "\r\n");

  // One character fewer: each line keeps what fits of its suffix.
  const std::string shorter = exact.substr(0, 223);
  const std::string prefix254 = "qhalf s Fp H" + shorter + " < cell.h | qhull ";
  EXPECT_EQ(batch_for(shorter), batch_remark() +
                                    (prefix254 + " m > cell.m").substr(0, 255) + "\r\n" +
                                    (prefix254 + " p > cell.txt").substr(0, 255) + "\r\n" +
                                    (prefix254 + " s Fa p Tv > cell.asc").substr(0, 255) + "\r\n");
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
    EXPECT_EQ(read_file(dir / c.batch_file), batch_normal_content("1,2,3", c.stem)) << c.argument;
  }
}

TEST_F(Corebat, UnsafeStemsGetTheErrorContent) {
  for (const std::string name : {"a&b.cor", "a%b.cor", "a^b", "a|b", "a<b", "a>b", "a\"b"}) {
    write_file(dir / name, "1,2,3\r\n");
    RunResult result = corebat({name});
    std::string stem = name.substr(0, name.find('.'));
    if (under_runner() && name.find_first_of("|<>\"") != std::string::npos) {
      // Not a file name on Windows: the core file is not found, and the
      // batch file with the error content cannot be created either.
      expect_stop(result, 105, "0000:0103");
      EXPECT_FALSE(fs::exists(dir / (stem + "_.bat"))) << name;
      continue;
    }
    EXPECT_EQ(result.exit_code, 0) << name;
    EXPECT_EQ(read_file(dir / (stem + "_.bat")), batch_error_content()) << name;
  }
}

TEST_F(Corebat, CoreFilesThatCannotBeOpened) {
  fs::create_directory(dir / "adir");
  for (const std::string name : {"missing.cor", "adir"}) {
    RunResult result = corebat({name});
    EXPECT_EQ(result.exit_code, 0) << name;
    EXPECT_EQ(result.standard_output, "");
  }
  EXPECT_EQ(read_file(dir / "missing_.bat"), batch_error_content());
  EXPECT_EQ(read_file(dir / "adir_.bat"), batch_error_content());
  // The batch file would go into the same missing directory: not created.
  expect_stop(corebat({"nodir/x.cor"}), 105, "0000:0103");
  EXPECT_FALSE(fs::exists(dir / "nodir"));
}

TEST_F(Corebat, NoArgumentReadsStandardInput) {
  RunOptions options;
  options.standard_input = "0.5,1\r\n";
  RunResult result = corebat({}, options);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(read_file(dir / "_.bat"), batch_normal_content("0.5,1", ""));
}

TEST_F(Corebat, ReplacesAnExistingBatchFile) {
  write_file(dir / "cell_.bat", std::string(1000, 'o'));
  EXPECT_EQ(batch_for("1"), batch_normal_content("1", "cell"));
  EXPECT_EQ(batch_for("bad"), batch_error_content());
}

TEST_F(Corebat, ADirectoryInThePlaceOfTheBatchFileIs105) {
  fs::create_directory(dir / "cell_.bat");
  write_file(dir / "cell.cor", "1,2,3\r\n");
  expect_stop(corebat({"cell.cor"}), 105, "0000:0105");
  fs::create_directory(dir / "missing_.bat");
  expect_stop(corebat({"missing.cor"}), 105, "0000:0103");
}

TEST_F(Corebat, AFullDeviceIs101) {
  if (under_runner()) GTEST_SKIP() << "no /dev/full for Windows programs";
  fs::create_symlink("/dev/full", dir / "cell_.bat");
  write_file(dir / "cell.cor", "1,2,3\r\n");
  expect_stop(corebat({"cell.cor"}), 101, "0000:0105");
}

TEST_F(Corebat, AFailedReadOfTheCoreFileLeavesTheBatchFileAlone) {
  if (under_runner()) GTEST_SKIP() << "no /proc for Windows programs";
  // /proc/self/mem opens, but reading its first page fails with EIO; the
  // run stops before the batch file "/proc/sef/mem_.bat" is even tried.
  expect_stop(corebat({"/proc/self/mem"}), 161, "0000:0101");
}

}  // namespace
}  // namespace core::testing
