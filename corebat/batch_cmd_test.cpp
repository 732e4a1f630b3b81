// The batch files that corebat writes, run by a real command interpreter
// (Wine's cmd) with stand-ins for qhalf and qhull first on the path that log
// their argument vectors: every accepted core file must run exactly the
// three lines' programs on the cell's files and write only its result
// files; every hostile one must give the error content and run nothing.
// Only the Windows build under Wine can do this. The stand-ins are
// programs, not batch files: Wine's cmd ends the calling batch file after a
// batch file on the right of a pipe, where Windows runs each side of a pipe
// in a cmd of its own.
//
// The names are Windows names: "\" between directories, and neither "/"
// (cmd's switch character) nor ":" (a drive or a stream). The program gets
// them in the ANSI code page 1252; the files under Wine have them in UTF-8.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/tool_run.h"
#include "testing/batch_cases.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;

// The stand-in for qhalf and qhull (qhull_stand_in_win32.cpp): named by
// CORE_STAND_IN, else beside the Windows corebat.
fs::path stand_in_program() {
  if (const char* named = std::getenv("CORE_STAND_IN"); named != nullptr && *named != '\0') {
    return named;
  }
  return fs::path(tool_command("COREBAT", COREBAT_PATH).back()).parent_path() /
         "qhull_stand_in.exe";
}

// Wine shows this machine's root as drive Z:.
std::string windows_path(const std::string& path) {
  std::string converted = "Z:" + path;
  for (char& c : converted) {
    if (c == '/') c = '\\';
  }
  return converted;
}

// A Windows name (code page 1252) as a word of Wine's command line: UTF-8.
// Code page 1252 agrees with Latin-1 from 0xA0 up; of 0x80 to 0x9F only the
// euro sign is used here.
std::string utf8_word(const std::string& name) {
  std::string path;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x80) {
      path += "\xE2\x82\xAC";
    } else if (byte >= 0xA0) {
      path += static_cast<char>(0xC0 | (byte >> 6));
      path += static_cast<char>(0x80 | (byte & 0x3F));
    } else {
      path += c;
    }
  }
  return path;
}

// A Windows name as the path of its file under Wine: UTF-8, and "/" between
// directories.
std::string unix_path(const std::string& name) {
  std::string path = utf8_word(name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

class BatchCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!under_runner()) {
      GTEST_SKIP() << "runs batch files with cmd: only for the Windows build under Wine "
                      "(CORE_TOOL_RUNNER set)";
    }
    fs::create_directory(tools / "bin");
    for (const char* name : {"qhalf.exe", "qhull.exe"}) {
      fs::copy_file(stand_in_program(), tools / "bin" / name);
    }
  }


  // Runs the lines of the batch file `batch` with cmd in `where`, with the
  // stand-ins first on the path and their logs into `logs`. A copy with a
  // plain name outside the tree runs, as cmd would read the name itself.
  RunResult run_batch(const fs::path& batch, const fs::path& where, const fs::path& logs) {
    const fs::path copy = tools / "run_.bat";
    fs::copy_file(batch, copy, fs::copy_options::overwrite_existing);
    RunOptions with_stand_ins;
    with_stand_ins.environment = {"WINEPATH=" + windows_path((tools / "bin").string()),
                                  "CORE_STAND_IN_LOGS=" + windows_path(logs.string())};
    return run(tool_command("CORE_CMD", "cmd"), {"/c", windows_path(copy.string())}, where,
               with_stand_ins);
  }

  // Runs corebat on `c` in a fresh directory, then its batch file with cmd;
  // checks the batch file, the stand-ins' logs and the whole tree after.
  void check(const CoreCase& c, bool accepted) {
    SCOPED_TRACE("name \"" + c.name + "\", first line \"" + c.point + "\"");
    TempDir work;
    const fs::path logs = work.path().string() + ".logs";
    fs::create_directory(logs);
    const std::string stem = stem_of(c.name);
    const std::string name = unix_path(c.name);
    const std::string halfspaces_file = unix_path(stem + ".h");
    const std::string batch = unix_path(batch_name_of(stem));
    const std::string halfspaces = "halfspaces of " + unix_path(stem) + "\n";
    for (const std::string& path : {name, halfspaces_file, batch}) {
      fs::create_directories((work / path).parent_path());
    }
    write_file(work / name, c.point + "\r\n");
    write_file(work / halfspaces_file, halfspaces);
    std::map<std::string, std::string> expected_tree = tree_of(work.path());

    const RunResult made = run_corebat({utf8_word(c.name)}, work.path());
    EXPECT_EQ(made.exit_code, 0);
    EXPECT_EQ(made.standard_output + made.standard_error, "");
    const std::string content =
        accepted ? normal_content(c.point, stem) : error_content;
    EXPECT_EQ(read_file(work / batch), content);

    // cmd shows each line it runs on standard output; only errors count.
    const RunResult ran = run_batch(work / batch, work.path(), logs);
    EXPECT_EQ(ran.exit_code, 0);
    EXPECT_EQ(ran.standard_error, "");
    ++runs;

    // As the tree names it: dropping the 8th character can leave "//".
    expected_tree[fs::path(batch).lexically_normal().generic_string()] = content;
    expect_ran_as_meant(work.path(), logs, expected_tree, accepted, unix_path(stem), c.point,
                        halfspaces);
    fs::remove_all(logs);
  }

  TempDir tools;
  int runs = 0;
};

TEST_F(BatchCmd, AcceptedCoreFilesRunExactlyTheirLines) {
  for (const CoreCase& c : accepted_cases(Shell::cmd)) check(c, true);
}

// A random set, smaller than the sh one (each run starts Windows programs);
// its size is CORE_CMD_CASES when given.
TEST_F(BatchCmd, GeneratedCoreFilesRunExactlyTheirLines) {
  const char* given = std::getenv("CORE_CMD_CASES");
  const std::size_t count = given != nullptr ? std::stoul(given) : 20;
  const auto start = std::chrono::steady_clock::now();
  for (const CoreCase& c : generated_cases(Shell::cmd, count, 20240611)) check(c, true);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%d batch files run under cmd in %.2f s\n", runs, took.count());
}

TEST_F(BatchCmd, HostileCoreFilesRunNothing) {
  for (const CoreCase& c : hostile_cases(Shell::cmd)) check(c, false);
}

// From cmd the program gets the command line as typed: quotation marks and
// the characters that cmd itself splits at are ordinary characters.
TEST_F(BatchCmd, QuotationMarksReachTheProgramAsTyped) {
  TempDir dir;
  write_file(dir / "in.txt", "x\r\n");
  const std::string corelist = windows_path(tool_command("CORELIST", CORELIST_PATH).back());
  write_file(dir / "run.cmd", "@\"" + corelist + "\" in.txt \"a b\" \"q\"\r\n@" + corelist +
                                  "  in.txt a,b;c=d\t2 3\r\n");
  EXPECT_EQ(run(tool_command("CORE_CMD", "cmd"), {"/c", "run.cmd"}, dir.path()).exit_code, 0);
  EXPECT_EQ(read_file(dir / "in.ass"), "\"a,b\",\"q\"\r\na,b;c=d,2,3\r\n");
}

}  // namespace
}  // namespace core::testing
