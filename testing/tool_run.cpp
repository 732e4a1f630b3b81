#include "testing/tool_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace core::testing {

std::vector<std::string> split_words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

RunResult run_corebat(const std::vector<std::string>& arguments,
                      const std::filesystem::path& directory, const RunOptions& options) {
  return run(tool_command("COREBAT", COREBAT_PATH), arguments, directory, options);
}

RunResult run_corelist(const std::vector<std::string>& arguments,
                       const std::filesystem::path& directory, const RunOptions& options) {
  return run(tool_command("CORELIST", CORELIST_PATH), arguments, directory, options);
}

void expect_clean_end(const RunResult& result) {
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(result.standard_error, "");
}

// Lists direct entries only, without descending, and a subdirectory counts as a name like a file
// does.
std::set<std::string> names_in(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A variable that is set but empty counts as unset.
bool under_runner() {
  const char* runner = std::getenv("CORE_TOOL_RUNNER");
  return runner != nullptr && *runner != '\0';
}

std::vector<std::string> emulator_command() {
  const char* emulator = std::getenv("CORE_TOOL_EMULATOR");
  return emulator != nullptr ? split_words(emulator) : std::vector<std::string>{};
}

bool under_emulator() { return !emulator_command().empty(); }

// The order is emulator words, runner words, program. With the emulator "a b" and the runner "c",
// the result is a, b, c, program. The program must stay last, because run() takes back() as the
// file to copy for an unprivileged run.
std::vector<std::string> tool_command(const char* variable, const char* fallback) {
  std::vector<std::string> command = emulator_command();
  if (const char* runner = std::getenv("CORE_TOOL_RUNNER")) {
    for (const std::string& word : split_words(runner)) command.push_back(word);
  }
  const char* program = std::getenv(variable);
  command.push_back(program != nullptr && *program != '\0' ? program : fallback);
  return command;
}

pid_t start_process(std::vector<std::string> command, const std::filesystem::path& directory,
                    int input, const char* output, const char* error,
                    std::vector<std::string> environment) {
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child != 0) return child;
#ifdef CORERUN_PATH
  // The workflow's scripts find the built corerun, wherever PATH leads.
  static char corerun[] = "CORERUN=" CORERUN_PATH;
  putenv(corerun);
#endif
  for (std::string& variable : environment) putenv(variable.data());
  if (chdir(directory.c_str()) != 0) _exit(120);
  int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  int err = open(error, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (input < 0 || out < 0 || err < 0) _exit(121);
  dup2(input, 0);
  dup2(out, 1);
  dup2(err, 2);
  for (int fd : {input, out, err}) {
    if (fd > 2) close(fd);
  }
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(122);
}

int wait_for_exit(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  // Death by a signal is reported as shells do it: signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

RunResult run(const std::vector<std::string>& command, const std::vector<std::string>& arguments,
              const std::filesystem::path& directory, const RunOptions& options) {
  TempDir scratch;
  std::vector<std::string> all;
  std::vector<std::string> program = command;
  // An ordinary user is refused already; only root, whom no permission
  // stops, drops to another user.
  if (options.as_nobody && geteuid() == 0) {
    all = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // The build tree may lie where that user cannot reach; a copy in the
    // scratch directory is always within reach.
    const std::filesystem::path copy = scratch / std::filesystem::path(program.back()).filename();
    std::filesystem::copy_file(program.back(), copy);
    program.back() = copy.string();
  }
  // The prefix that changes the user, if there is one, must come before the program and its
  // arguments.
  all.insert(all.end(), program.begin(), program.end());
  all.insert(all.end(), arguments.begin(), arguments.end());

  // Standard input comes from a file, so a run that never reads it cannot
  // block the test on a full pipe.
  const std::filesystem::path input = scratch / "stdin";
  write_file(input, options.standard_input.value_or(""));
  const std::filesystem::path output = scratch / "stdout";
  const std::filesystem::path error = scratch / "stderr";

  // With no input given the program reads /dev/null; a given empty string is read from an empty
  // file instead.
  const int in = open(options.standard_input ? input.c_str() : "/dev/null", O_RDONLY | O_CLOEXEC);
  RunResult result;
  const pid_t child =
      start_process(all, directory, in, output.c_str(), error.c_str(), options.environment);
  close(in);
  // The output files are complete only once the child has ended, so the wait comes before reading
  // them.
  result.exit_code = wait_for_exit(child);
  result.standard_output = read_file(output);
  result.standard_error = read_file(error);
  return result;
}

std::vector<int> run_all_at_once(const std::vector<std::vector<std::string>>& commands,
                                 const std::filesystem::path& directory,
                                 const std::vector<std::string>& environment) {
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<pid_t> children;
  // All children are started before the first wait, so they can overlap. The codes follow the
  // order of the commands, not the order in which the children finish.
  for (const std::vector<std::string>& command : commands) {
    children.push_back(
        start_process(command, directory, null, "/dev/null", "/dev/null", environment));
  }
  close(null);
  std::vector<int> codes;
  for (pid_t child : children) codes.push_back(wait_for_exit(child));
  return codes;
}

// The text carries the full number, padded to three digits, while an exit status keeps only the
// low eight bits. Number 5 prints as 005 and exits with 5; number 300 prints as 300 and exits with
// 44.
void expect_stop(const RunResult& result, int number, const std::string& location) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03d", number);
  EXPECT_EQ(result.exit_code, number & 0xFF);
  EXPECT_EQ(result.standard_output,
            std::string("Runtime error ") + digits + " at " + location + ".\r\n");
  EXPECT_EQ(result.standard_error, "");
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "core-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so it needs a writable string, which then holds the real
  // name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // Wide open, so a run as an unprivileged user can write here too.
  std::filesystem::permissions(path_, std::filesystem::perms::all);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ignored);
}

// Empties the directory but keeps it, so its path stays valid for the next run.
void TempDir::clear() const {
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    std::filesystem::remove_all(entry.path());
  }
}

// Each record must end in CR LF, and order does not matter. For "A\r\nB\r\n" the position moves 0,
// 3, 6 and meets the size 6; for "A\r\nB" it stops at 3 of 4, which marks a torn record.
void expect_whole_records(const std::string& list, const std::set<std::string>& expected) {
  std::multiset<std::string> found;
  std::size_t at = 0;
  for (std::size_t end; (end = list.find("\r\n", at)) != std::string::npos; at = end + 2) {
    found.insert(list.substr(at, end - at));
  }
  EXPECT_EQ(at, list.size()) << "a torn last record";
  // The multiset keeps duplicates, so a record written twice fails here, though the set comparison
  // below would hide it.
  EXPECT_EQ(found.size(), expected.size());
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected);
}

// Binary mode keeps CR LF pairs as they are. A file that cannot be opened reads as an empty
// string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The first directory holding a regular file of that name wins, and empty entries are skipped. An
// empty path means nothing was found or PATH is unset.
std::filesystem::path on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "");
  for (std::string directory; std::getline(directories, directory, ':');) {
    std::error_code ignored;
    const std::filesystem::path candidate = std::filesystem::path(directory) / program;
    if (!directory.empty() && std::filesystem::is_regular_file(candidate, ignored)) return candidate;
  }
  return {};
}

}  // namespace core::testing
