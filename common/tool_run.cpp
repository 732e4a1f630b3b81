/*
 * Starts programs as child processes for tests and hands back their exit codes and output. A test
 * builds the command with tool_command, which puts an optional runner in front, and passes it to
 * run, or passes several commands to run_all_at_once. Both fork, redirect the standard streams and
 * exec; a child that cannot get that far reports it through exit codes from 120 to 122. Scratch
 * files live in a TempDir, which removes its tree when it goes out of scope.
 */
#include "common/tool_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace core::testing {
namespace {

// Splits at whitespace alone, with no quoting: "a  b" gives two words, and so does a path with one
// space in it.
std::vector<std::string> split_words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace

bool under_runner() {
  const char* runner = std::getenv("CORE_TOOL_RUNNER");
  return runner != nullptr && *runner != '\0';
}

// The program is one unsplit word and stays last, so callers can take it with back(). A runner
// that is empty adds no words.
std::vector<std::string> tool_command(const char* variable, const char* fallback) {
  std::vector<std::string> command;
  if (const char* runner = std::getenv("CORE_TOOL_RUNNER")) command = split_words(runner);
  const char* program = std::getenv(variable);
  command.push_back(program != nullptr && *program != '\0' ? program : fallback);
  return command;
}

RunResult run(const std::vector<std::string>& command, const std::vector<std::string>& arguments,
              const std::filesystem::path& directory, const RunOptions& options) {
  std::vector<std::string> all;
  if (options.as_nobody) {
    all = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  all.insert(all.end(), command.begin(), command.end());
  all.insert(all.end(), arguments.begin(), arguments.end());

  // Standard input comes from a file, so a run that never reads it cannot
  // block the test on a full pipe.
  TempDir scratch;
  const std::filesystem::path input = scratch / "stdin";
  // Written before the fork, so the input is complete when the child opens it.
  write_file(input, options.standard_input.value_or(""));
  const std::filesystem::path output = scratch / "stdout";
  const std::filesystem::path error = scratch / "stderr";

  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Comes before the exec, so a relative program path with a slash in it is resolved from
    // `directory`. Leaving by _exit skips the exit handlers and stdio buffers inherited from the
    // test process, which could otherwise print its pending output twice.
    if (chdir(directory.c_str()) != 0) _exit(120);
    int in = options.standard_input ? open(input.c_str(), O_RDONLY) : open("/dev/null", O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err = open(error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || err < 0) _exit(121);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    // The pointers refer to the strings in `all`, which must stay unchanged until the exec; execvp
    // needs the null pointer as the end mark.
    for (std::string& word : all) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails, as it does not return on success.
    _exit(122);
  }
  int status = 0;
  // A wait interrupted by a signal returns -1 and is repeated.
  while (waitpid(child, &status, 0) < 0) {
  }
  RunResult result;
  // Death by a signal is reported as shells do it: signal 9 gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.standard_output = read_file(output);
  result.standard_error = read_file(error);
  return result;
}

std::vector<int> run_all_at_once(const std::vector<std::vector<std::string>>& commands,
                                 const std::filesystem::path& directory) {
  std::vector<pid_t> children;
  // Each command is copied because execvp takes pointers to non-const characters.
  for (std::vector<std::string> command : commands) {
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
      int null = open("/dev/null", O_RDWR);
      if (null < 0 || chdir(directory.c_str()) != 0) _exit(120);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> argv;
      for (std::string& word : command) argv.push_back(word.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(122);
    }
    children.push_back(child);
  }
  std::vector<int> codes;
  // Waiting starts after the last fork, so the children can overlap; the codes follow the order of
  // `commands`, whichever child finishes first.
  for (pid_t child : children) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  return codes;
}

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so `pattern` holds the real name only after
  // the call.
  std::string pattern = (std::filesystem::temp_directory_path() / "core-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // Wide open, so a run as an unprivileged user can write here too.
  std::filesystem::permissions(path_, std::filesystem::perms::all);
}

TempDir::~TempDir() {
  // The overload taking an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The stream is flushed and closed on return, so a child started next sees all the bytes.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace core::testing
