// Two builds of the programs, the same behaviour: every case runs once with
// the programs under test (COREBAT, CORELIST) and once with a reference
// build (REFERENCE_COREBAT, REFERENCE_CORELIST), each in a directory of its
// own set up alike; both must leave the same files with the same bytes, end
// with the same exit code and write the same to standard output and error.
// The cases are the core files of the shell tests, runs that stop, and every
// input of the fuzz corpora (FUZZ_CORPUS_DIR), in every role a run can give
// it: core file, standard input, command tail, input and list file. A CI step
// runs it with the musl programs against the glibc ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/batch_cases.h"
#include "testing/tool_run.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;

enum class Program { corebat, corelist };

// One run: the program, its arguments, the files it finds (by path from its
// directory; "<dir>" makes a directory) and its standard input.
struct Case {
  std::string what;
  Program program;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> files;
  std::optional<std::string> standard_input;
  bool as_nobody = false;
};

void set_up(const fs::path& root, const Case& c) {
  for (const auto& [path, bytes] : c.files) {
    fs::create_directories((root / path).parent_path());
    if (bytes == "<dir>") {
      fs::create_directory(root / path);
    } else {
      write_file(root / path, bytes);
    }
  }
}

struct Outcome {
  RunResult result;
  std::map<std::string, std::string> tree;
};

Outcome run_in_fresh_directory(const std::vector<std::string>& command, const Case& c) {
  TempDir dir;
  set_up(dir.path(), c);
  RunOptions options;
  options.standard_input = c.standard_input;
  options.as_nobody = c.as_nobody;
  Outcome outcome{run(command, c.arguments, dir.path(), options), {}};
  outcome.tree = tree_of(dir.path());
  return outcome;
}

// The pieces of `bytes` between NUL bytes, "/" made "_" so that no piece
// names another directory; the command tail of a corpus input.
std::vector<std::string> pieces_of(const std::string& bytes) {
  std::vector<std::string> pieces(1);
  for (char c : bytes) {
    if (c == '\0') {
      pieces.emplace_back();
    } else {
      pieces.back() += c == '/' ? '_' : c;
    }
  }
  return pieces;
}

std::vector<Case> corpus_cases(const fs::path& corpus) {
  std::vector<Case> cases;
  for (const fs::directory_entry& target : fs::directory_iterator(corpus)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(target.path())) {
      const std::string bytes = read_file(entry.path());
      const std::string name =
          target.path().filename().string() + "/" + entry.path().filename().string();
      const std::string old_batch = "an earlier run's batch file\r\n";
      cases.push_back({name + " as the core file", Program::corebat, {"cell.cor"},
                       {{"cell.cor", bytes}, {"cell_.bat", old_batch}}, {}});
      cases.push_back({name + " as standard input", Program::corebat, {}, {}, bytes});
      cases.push_back({name + " as corebat's tail", Program::corebat, pieces_of(bytes),
                       {{"cell.cor", "1,2,3\r\n"}}, {}});
      cases.push_back({name + " as the input", Program::corelist, {"cell.cor", "a", "b", "c"},
                       {{"cell.cor", bytes}}, {}});
      cases.push_back({name + " as corelist's tail", Program::corelist, pieces_of(bytes),
                       {{"cell.cor", "1\r\n"}}, {}});
      cases.push_back({name + " as the list file", Program::corelist, {"cell.cor", "x", "y", "z"},
                       {{"cell.cor", "1\r\n"}, {"cell.ass", bytes}}, {}});
    }
  }
  return cases;
}

std::vector<Case> core_file_cases() {
  std::vector<CoreCase> core_cases = accepted_cases(Shell::sh);
  for (std::vector<CoreCase> more : {hostile_cases(Shell::sh), generated_cases(Shell::sh, 100, 7)}) {
    core_cases.insert(core_cases.end(), more.begin(), more.end());
  }
  std::vector<Case> cases;
  for (const CoreCase& core : core_cases) {
    cases.push_back({"core file " + core.name, Program::corebat, {core.name},
                     {{core.name, core.point + "\r\n"}}, {}});
  }
  return cases;
}

// Runs that stop or meet a refusal, and corelist's records.
std::vector<Case> stopping_cases() {
  const std::string point = "0.25,0.5,0.75\r\n";
  const std::string long_field(80, 'f');
  return {
      {"a directory in the batch file's place", Program::corebat, {"cell.cor"},
       {{"cell.cor", point}, {"cell_.bat", "<dir>"}}, {}},
      {"the batch file's directory is missing", Program::corebat, {"nodir/x.cor"}, {}, {}},
      {"a missing core file", Program::corebat, {"missing.cor"}, {}, {}},
      {"a failed read of the core file", Program::corebat, {"/proc/self/mem"}, {}, {}},
      {"a read-only batch file", Program::corebat, {"ro.cor"},
       {{"ro.cor", point}, {"ro_.bat", "old\r\n"}}, {}, true},
      {"a record", Program::corelist, {"cell.cor", "3", "4", "5"},
       {{"cell.cor", point}, {"cell.ass", "1,2,3\r\n"}}, {}},
      {"long fields", Program::corelist, {"cell.cor", long_field, long_field, long_field},
       {{"cell.cor", point}}, {}},
      {"an empty first line", Program::corelist, {"cell.cor", "3", "4", "5"},
       {{"cell.cor", "\r\n1\r\n"}}, {}},
      {"a missing input", Program::corelist, {"missing.cor", "3", "4", "5"}, {}, {}},
      {"a directory in the list file's place", Program::corelist, {"cell.cor", "3", "4", "5"},
       {{"cell.cor", point}, {"cell.ass", "<dir>"}}, {}},
      {"the list file's directory is missing", Program::corelist, {"nodir/x.cor", "3", "4", "5"},
       {}, {}},
      {"a failed read of the input", Program::corelist, {"/proc/self/mem", "3", "4", "5"}, {}, {}},
      {"the input on standard input", Program::corelist, {}, {}, point},
  };
}

std::vector<std::string> command_of(Program program, bool reference) {
  const char* name = program == Program::corebat ? "COREBAT" : "CORELIST";
  const std::string variable = reference ? std::string("REFERENCE_") + name : name;
  const char* path = std::getenv(variable.c_str());
  if (path == nullptr || *path == '\0') return {};
  return {path};
}

TEST(SameBytes, BothBuildsWriteTheSameAndEndAlike) {
  for (Program program : {Program::corebat, Program::corelist}) {
    const std::vector<std::string> tested = command_of(program, false);
    const std::vector<std::string> reference = command_of(program, true);
    ASSERT_FALSE(tested.empty() || reference.empty())
        << "set COREBAT, CORELIST, REFERENCE_COREBAT and REFERENCE_CORELIST";
    ASSERT_NE(fs::canonical(tested[0]), fs::canonical(reference[0])) << "two builds are compared";
  }
  std::vector<Case> cases = corpus_cases(FUZZ_CORPUS_DIR);
  ASSERT_GE(cases.size(), 6u * 10u) << "the corpora are read";
  for (std::vector<Case> more : {core_file_cases(), stopping_cases()}) {
    cases.insert(cases.end(), more.begin(), more.end());
  }
  int compared = 0;
  int stopped = 0;
  for (const Case& c : cases) {
    const Outcome tested = run_in_fresh_directory(command_of(c.program, false), c);
    const Outcome reference = run_in_fresh_directory(command_of(c.program, true), c);
    EXPECT_EQ(tested.result.exit_code, reference.result.exit_code) << c.what;
    EXPECT_EQ(tested.result.standard_output, reference.result.standard_output) << c.what;
    EXPECT_EQ(tested.result.standard_error, reference.result.standard_error) << c.what;
    EXPECT_EQ(tested.tree, reference.tree) << c.what;
    ++compared;
    stopped += reference.result.exit_code != 0;
  }
  std::printf("%d runs compared, %d of them ended by a stop\n", compared, stopped);
  // The cases reach the stops as well as the normal end.
  EXPECT_GE(stopped, 8);
}

}  // namespace
}  // namespace core::testing
