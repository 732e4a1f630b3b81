// The batch files that corebat writes, run as the README runs them on POSIX
// (CR taken off, remarks left out, the rest into sh), with stand-ins for
// qhalf and qhull first on the path that log their argument vectors. Every
// accepted core file must run exactly the three lines' programs on the
// cell's files and write only its result files; every hostile one must give
// the error content and run nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/tool_run.h"
#include "testing/batch_cases.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;

// Makes the directories that a path relative to `root` lies in.
void make_parents(const fs::path& root, const std::string& path) {
  fs::create_directories((root / path).parent_path());
}

// How the README runs a batch file on POSIX, with the batch file as $1.
const std::string run_as_readme = "tr -d '\\r' < \"$1\" | grep -av '^REM ' | sh";

// The plain byte locale and a UTF-8 one, as users have them.
const char* const locales[] = {"C", "C.UTF-8"};

class BatchSh : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(tools / "bin");
    fs::create_directory(tools / "target");
    for (const std::string name : {"qhalf", "qhull"}) {
      if (!under_emulator()) {
        fs::copy_file(QHULL_STAND_IN_PATH, tools / "bin" / name);
        continue;
      }
      // sh cannot start a program for another processor itself: on the
      // path, a script starts the stand-in under the emulator, with the
      // argument vector sh gave (qemu-user's -0 sets the first word).
      fs::copy_file(QHULL_STAND_IN_PATH, tools / "target" / name);
      std::string script = "#!/bin/sh\nexec";
      for (const std::string& word : emulator_command()) script += " '" + word + "'";
      script += " -0 " + name + " '" + (tools / "target" / name).string() + "' \"$@\"\n";
      write_file(tools / "bin" / name, script);
      fs::permissions(tools / "bin" / name, fs::perms::owner_all | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read |
                                                fs::perms::others_exec);
    }
  }

  // Runs corebat on `c` in a fresh directory, then its batch file under sh
  // in the locale `locale`; checks the batch file, the stand-ins' logs and
  // the whole tree after.
  void check(const CoreCase& c, bool accepted, const std::string& locale) {
    SCOPED_TRACE("name \"" + c.name + "\", first line \"" + c.point + "\", LC_ALL=" + locale);
    TempDir work;
    const fs::path logs = work.path().string() + ".logs";
    fs::create_directory(logs);
    const std::string stem = stem_of(c.name);
    const std::string batch = batch_name_of(stem);
    const std::string halfspaces = "halfspaces of " + stem + "\n";
    for (const std::string& path : {c.name, stem + ".h", batch}) make_parents(work.path(), path);
    write_file(work / c.name, c.point + "\r\n");
    write_file(work / (stem + ".h"), halfspaces);
    std::map<std::string, std::string> expected_tree = tree_of(work.path());

    const RunResult made = run_corebat({c.name}, work.path());
    EXPECT_EQ(made.exit_code, 0);
    EXPECT_EQ(made.standard_output + made.standard_error, "");
    const std::string content =
        accepted ? normal_content(c.point, stem) : error_content;
    EXPECT_EQ(read_file(work / batch), content);

    RunOptions with_stand_ins;
    with_stand_ins.environment = {"PATH=" + (tools / "bin").string() + ":/usr/bin:/bin",
                                  "CORE_STAND_IN_LOGS=" + logs.string(), "LC_ALL=" + locale};
    const RunResult ran = run({"sh", "-c", run_as_readme, "sh", batch}, {}, work.path(), with_stand_ins);
    EXPECT_EQ(ran.exit_code, 0);
    EXPECT_EQ(ran.standard_output + ran.standard_error, "");
    ++runs;

    // As the tree names it: dropping the 8th character can leave "//".
    expected_tree[fs::path(batch).lexically_normal().generic_string()] = content;
    expect_ran_as_meant(work.path(), logs, expected_tree, accepted, stem, c.point, halfspaces);
    fs::remove_all(logs);
  }

  TempDir tools;
  int runs = 0;
};

TEST_F(BatchSh, AcceptedCoreFilesRunExactlyTheirLines) {
  for (const char* locale : locales) {
    for (const CoreCase& c : accepted_cases(Shell::sh)) check(c, true, locale);
  }
}

// A larger random set, in the byte locale (bytes from 0x80 up that are not
// UTF-8 are in the table above); its size is CORE_SH_CASES when given.
TEST_F(BatchSh, GeneratedCoreFilesRunExactlyTheirLines) {
  const char* given = std::getenv("CORE_SH_CASES");
  const std::size_t count = given != nullptr ? std::stoul(given) : 300;
  const auto start = std::chrono::steady_clock::now();
  for (const CoreCase& c : generated_cases(Shell::sh, count, 20240610)) check(c, true, "C");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  RecordProperty("runs", runs);
  std::printf("%d batch files run under sh in %.2f s\n", runs, took.count());
}

TEST_F(BatchSh, HostileCoreFilesRunNothing) {
  for (const char* locale : locales) {
    for (const CoreCase& c : hostile_cases(Shell::sh)) check(c, false, locale);
  }
}

}  // namespace
}  // namespace core::testing
