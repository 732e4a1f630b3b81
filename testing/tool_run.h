// Test support: runs a built program in a directory of its own and catches
// what it wrote, so tests can compare whole files and outputs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace core::testing {

struct RunResult {
  int exit_code = -1;  // the process's exit code; 128 + n when killed by signal n
  std::string standard_output;
  std::string standard_error;
};

struct RunOptions {
  std::optional<std::string> standard_input;  // else /dev/null
  bool as_nobody = false;  // run as a user whom permissions stop: 65534 when root
  std::vector<std::string> environment;       // "NAME=value" added for the run
};

// Starts `command` in `directory` with the descriptor `input` as its
// standard input and its two outputs into the files `output` and `error`,
// with "NAME=value" entries added to its environment; gives its process id.
pid_t start_process(std::vector<std::string> command, const std::filesystem::path& directory,
                    int input, const char* output, const char* error,
                    std::vector<std::string> environment = {});

// Waits for a started process: its exit code, 128 + n when killed by signal n.
int wait_for_exit(pid_t child);

// The program named by the environment variable `variable` (the build sets
// it for each test), or `fallback`. CORE_TOOL_RUNNER, when set, is put in
// front of it (such as "wine" for a Windows build); so is
// CORE_TOOL_EMULATOR (set by a cross build for its tests: qemu-user's
// command for the target's processor).
std::vector<std::string> tool_command(const char* variable, const char* fallback);

// The words of CORE_TOOL_EMULATOR, empty when the programs run natively.
std::vector<std::string> emulator_command();

RunResult run(const std::vector<std::string>& command, const std::vector<std::string>& arguments,
              const std::filesystem::path& directory, const RunOptions& options = {});

// The built corebat and corelist (or COREBAT and CORELIST, under the runner
// when one is set) with `arguments`, in `directory`.
RunResult run_corebat(const std::vector<std::string>& arguments,
                      const std::filesystem::path& directory, const RunOptions& options = {});
RunResult run_corelist(const std::vector<std::string>& arguments,
                       const std::filesystem::path& directory, const RunOptions& options = {});

// The run reached its normal end: exit code 0 and nothing on either output.
void expect_clean_end(const RunResult& result);

// The names of the entries of `directory`.
std::set<std::string> names_in(const std::filesystem::path& directory);

// The program's file in the first directory of PATH that has it, else empty.
std::filesystem::path on_path(const std::string& program);

// The words of `text`, split at blanks.
std::vector<std::string> split_words(const std::string& text);

// Starts every command at once in `directory`, with no input and output
// thrown away and "NAME=value" entries added to each one's environment,
// then waits for all; gives their exit codes in order.
std::vector<int> run_all_at_once(const std::vector<std::vector<std::string>>& commands,
                                 const std::filesystem::path& directory,
                                 const std::vector<std::string>& environment = {});

// The run ended through the I/O stop with `number` at `location`
// ("0000:0101"): that exit code, the stop message alone on standard output,
// nothing on standard error.
void expect_stop(const RunResult& result, int number, const std::string& location);

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Removes everything in it, for the next case of a table.
  void clear() const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Expects the list file's bytes `list` to be whole records ending in CR LF,
// each of `expected` exactly once and nothing else.
void expect_whole_records(const std::string& list, const std::set<std::string>& expected);

// True when the tests run the programs under a runner (Wine), where some
// POSIX-only faults do not exist.
bool under_runner();

// True when the programs (and the tests) are this system's, built for
// another processor and run by its emulator. Every POSIX fault exists there
// too, but /proc shows the emulator's own system calls.
bool under_emulator();

}  // namespace core::testing
