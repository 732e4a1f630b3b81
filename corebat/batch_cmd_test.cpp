// The batch files that corebat writes, run by a real command interpreter
// (Wine's cmd) with stand-ins for qhalf and qhull: the command lines must
// mean there what they are meant to mean. Only the Windows build under Wine
// can do this. The stand-ins are programs, not batch files: Wine's cmd ends
// the calling batch file after a batch file on the right of a pipe, where
// Windows runs each side of a pipe in a cmd of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/tool_run.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;

using Words = std::vector<std::string>;

// The stand-in for qhalf and qhull (qhull_stand_in_win32.cpp): named by
// CORE_STAND_IN, else beside the Windows corebat.
fs::path stand_in_program() {
  if (const char* named = std::getenv("CORE_STAND_IN"); named != nullptr && *named != '\0') {
    return named;
  }
  return fs::path(tool_command("COREBAT", COREBAT_PATH).back()).parent_path() /
         "qhull_stand_in.exe";
}

Words words_of(const std::string& text) {
  std::istringstream in(text);
  Words words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The words of each call's command line in a stand-in's log, one "[...]"
// line per call.
std::vector<Words> calls_in(const std::string& log) {
  std::vector<Words> calls;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::size_t open = line.find('[');
    const std::size_t close = line.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open) {
      ADD_FAILURE() << "not a call: " << line;
      continue;
    }
    calls.push_back(words_of(line.substr(open + 1, close - open - 1)));
  }
  return calls;
}

std::set<std::string> names_in(const fs::path& directory) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Wine shows this machine's root as drive Z:.
std::string windows_path(const std::string& path) {
  std::string converted = "Z:" + path;
  for (char& c : converted) {
    if (c == '/') c = '\\';
  }
  return converted;
}

class BatchCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!under_runner()) {
      GTEST_SKIP() << "runs batch files with cmd: only for the Windows build under Wine "
                      "(CORE_TOOL_RUNNER set)";
    }
  }

  static RunResult corebat(const Words& arguments, const fs::path& where) {
    return run(tool_command("COREBAT", COREBAT_PATH), arguments, where);
  }

  // Runs the lines `script` with "cmd /c" in `where`, with the stand-ins
  // first on the path.
  static RunResult run_cmd(const std::string& script, const fs::path& where) {
    fs::create_directory(where / "bin");
    for (const char* name : {"qhalf.exe", "qhull.exe"}) {
      fs::copy_file(stand_in_program(), where / "bin" / name);
    }
    write_file(where / "run.cmd", "@set \"PATH=%CD%\\bin;%PATH%\"\r\n" + script);
    return run(tool_command("CORE_CMD", "cmd"), {"/c", "run.cmd"}, where);
  }

  TempDir dir;
};

TEST_F(BatchCmd, TheCommandLinesRunAsWritten) {
  const std::string halfspaces = "4\r\n1 0 0 -1\r\n0 1 0 -1\r\n0 0 1 -1\r\n-1 -1 -1 0\r\n";
  write_file(dir / "cell7.cor", "0.25,0.5,0.75\r\n");
  write_file(dir / "cell7.h", halfspaces);
  ASSERT_EQ(corebat({"cell7.cor"}, dir.path()).exit_code, 0);

  EXPECT_EQ(run_cmd("@call cell7_.bat\r\n", dir.path()).exit_code, 0);

  const Words qhalf_call = {"qhalf", "s", "Fp", "H0.25,0.5,0.75"};
  EXPECT_EQ(calls_in(read_file(dir / "qhalf.log")),
            (std::vector<Words>{qhalf_call, qhalf_call, qhalf_call}));
  EXPECT_EQ(calls_in(read_file(dir / "qhull.log")),
            (std::vector<Words>{{"qhull", "m"}, {"qhull", "p"}, {"qhull", "s", "Fa", "p", "Tv"}}));
  // qhalf read the halfspace file, its output went through the pipe into
  // qhull, and qhull's output into the line's result file.
  for (const std::string result : {"cell7.m", "cell7.txt", "cell7.asc"}) {
    EXPECT_EQ(read_file(dir / result), "qhull\r\nqhalf\r\n" + halfspaces) << result;
  }
}

TEST_F(BatchCmd, InputsThatWouldRunCommandsRunNothing) {
  struct Case {
    std::string core_file;
    std::string first_line;
    std::string batch_file;
  } cases[] = {
      {"cell.cor", "0.5,0 & echo x > pwned.txt\r\n", "cell_.bat"},
      {"cell.cor", "0.5,1|echo x>pwned.txt\r\n", "cell_.bat"},
      {"a&b.cor", "1,2,3\r\n", "a&b_.bat"},
  };
  for (const Case& c : cases) {
    TempDir work;
    write_file(work / c.core_file, c.first_line);
    const std::string stem = c.core_file.substr(0, c.core_file.find('.'));
    write_file(work / (stem + ".h"), "1\r\n");
    ASSERT_EQ(corebat({c.core_file}, work.path()).exit_code, 0);
    EXPECT_EQ(run_cmd("@call \"" + c.batch_file + "\"\r\n", work.path()).exit_code, 0);
    // No stand-in ran (no log) and no command made a file.
    EXPECT_EQ(names_in(work.path()), (std::set<std::string>{"bin", "run.cmd", c.core_file,
                                                            stem + ".h", c.batch_file}))
        << c.core_file << " " << c.first_line;
  }
}

// From cmd the program gets the command line as typed: quotation marks and
// the characters that cmd itself splits at are ordinary characters.
TEST_F(BatchCmd, QuotationMarksReachTheProgramAsTyped) {
  write_file(dir / "in.txt", "x\r\n");
  const std::string corelist = windows_path(tool_command("CORELIST", CORELIST_PATH).back());
  EXPECT_EQ(run_cmd("@\"" + corelist + "\" in.txt \"a b\" \"q\"\r\n@" + corelist +
                    "  in.txt a,b;c=d\t2 3\r\n", dir.path())
                .exit_code,
            0);
  EXPECT_EQ(read_file(dir / "in.ass"), "\"a,b\",\"q\"\r\na,b;c=d,2,3\r\n");
}

}  // namespace
}  // namespace core::testing
