// Runs started the way a careless or hostile caller starts them: under a
// file-size limit, with standard handles closed, on endless or huge input.
// Each must end as the failure rules say, promptly, with its files whole.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/tool_run.h"
#include "testing/batch_cases.h"
#include "fault/fault_support.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Started {
  int exit_code = -1;
  std::string standard_output;  // empty when it was closed
  std::string standard_error;
  double seconds = 0;
  bool ended_in_time = true;  // else it was killed at the deadline
};

// Appends what can be read from the nonblocking `fd` now to `text`.
void drain(int fd, std::string& text) {
  char buffer[4096];
  for (ssize_t count; (count = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(count));
  }
}

// Starts `command` in `directory` with standard input from `input` (a path)
// and both outputs into pipes (no file-size limit holds for those), then
// runs `prepare` in the child just before the program replaces it: the
// place to set a limit or close a handle. Waits at most `deadline` for the
// end.
Started start(std::vector<std::string> command, const fs::path& directory, const char* input,
              const std::function<void()>& prepare, std::vector<std::string> environment = {},
              std::chrono::milliseconds deadline = std::chrono::milliseconds(10000)) {
  int output[2];
  int error[2];
  if (pipe2(output, O_CLOEXEC) != 0 || pipe2(error, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipes";
    return {};
  }
  const Clock::time_point begin = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    for (std::string& variable : environment) putenv(variable.data());
    if (chdir(directory.c_str()) != 0) _exit(120);
    const int in = open(input, O_RDONLY);
    if (in < 0) _exit(121);
    dup2(in, 0);
    dup2(output[1], 1);
    dup2(error[1], 2);
    if (in > 2) close(in);
    prepare();
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(122);
  }
  close(output[1]);
  close(error[1]);
  fcntl(output[0], F_SETFL, O_NONBLOCK);
  fcntl(error[0], F_SETFL, O_NONBLOCK);
  Started started;
  int status = 0;
  for (;;) {
    drain(output[0], started.standard_output);
    drain(error[0], started.standard_error);
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (Clock::now() - begin > deadline) {
      started.ended_in_time = false;
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  started.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  started.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : killed_by(WTERMSIG(status));
  drain(output[0], started.standard_output);
  drain(error[0], started.standard_error);
  close(output[0]);
  close(error[0]);
  return started;
}

std::string stop_message(int number, const std::string& location) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", number);
  return std::string("Runtime error ") + digits + " at " + location + ".\r\n";
}

void limit_file_size(rlim_t bytes) {
  const struct rlimit no_core {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);  // a baseline that dies of SIGXFSZ writes no core
  const struct rlimit size {bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &size);
}

class HostileStart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (under_runner()) GTEST_SKIP() << "limits, handles and devices are this system's own";
  }

  TempDir dir;
};

// Under a file-size limit a write beyond it fails with EFBIG, the medium is
// full (101), instead of the kernel's SIGXFSZ killing the run. The new batch
// file (212 bytes, written out at 128 and at the close) or the record
// (7 bytes behind 7) hits the limit at its first or second write, or is
// cut short by it.
TEST_F(HostileStart, FileSizeLimitIsAFullMediumNotAKill) {
  const std::string old_batch = "an earlier run's batch file\r\n";
  const std::string point = "0.25,0.5,0.75";
  const std::string old_list = "1,2,3\r\n";
  struct Case {
    const char* what;
    bool corebat;
    rlim_t limit;
    std::string location;
  } cases[] = {
      {"corebat, no byte may be written", true, 0, "0000:0107"},
      {"corebat, the limit at the first write-out's end", true, 128, "0000:0109"},
      {"corebat, the first write-out cut short", true, 100, "0000:0107"},
      {"corelist, the record at the limit", false, 7, "0000:0203"},
      {"corelist, the record cut short", false, 10, "0000:0203"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.clear();
    std::map<std::string, std::string> expected;
    std::vector<std::string> command;
    if (c.corebat) {
      write_file(dir / "cell.cor", point + "\r\n");
      write_file(dir / "cell_.bat", old_batch);
      expected = {{"cell.cor", point + "\r\n"}, {"cell_.bat", old_batch}};
      command = tool_command("COREBAT", COREBAT_PATH);
      command.push_back("cell.cor");
    } else {
      write_file(dir / "in.txt", "x\r\n");
      write_file(dir / "in.ass", old_list);
      expected = {{"in.txt", "x\r\n"}, {"in.ass", old_list}};
      command = tool_command("CORELIST", CORELIST_PATH);
      command.insert(command.end(), {"in.txt", "a", "b", "c"});
    }
    const Started run = start(command, dir.path(), "/dev/null", [&] { limit_file_size(c.limit); });
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.standard_output, stop_message(101, c.location));
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(files_in(dir.path()), expected);
  }
}

// With standard input and output closed (`<&- >&-`), the files a run opens
// would take descriptors 0 and 1, and the stop message, written to
// descriptor 1, would land in the list file or the batch file. The run
// fails on its output file (EIO at its first write), so the message is
// written; it must go nowhere near the files.
TEST_F(HostileStart, StopMessageNeverLandsInAFileWhenStandardHandlesAreClosed) {
  const std::string old_batch = "an earlier run's batch file\r\n";
  const std::string old_list = "1,2,3\r\n";
  const std::string point = "0.25,0.5,0.75";
  const std::string record = "a,b,c\r\n";
  struct Case {
    const char* what;
    std::vector<int> closed;
  } cases[] = {
      {"input and output closed", {0, 1}},
      {"all three closed", {0, 1, 2}},
      {"output closed", {1}},
  };
  for (const Case& c : cases) {
    for (const bool failing : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (failing ? ", the output file failing" : ""));
      dir.clear();
      write_file(dir / "cell.cor", point + "\r\n");
      write_file(dir / "cell_.bat", old_batch);
      write_file(dir / "cell.ass", old_list);
      const auto close_handles = [&] {
        for (int fd : c.closed) close(fd);
      };
      const Fault batch_fault{"write", failing ? "cell_.bat*" : "none"};
      const Fault list_fault{"write", failing ? "cell.ass" : "none"};
      std::vector<std::string> corebat = tool_command("COREBAT", COREBAT_PATH);
      corebat.push_back("cell.cor");
      std::vector<std::string> corelist = tool_command("CORELIST", CORELIST_PATH);
      corelist.insert(corelist.end(), {"cell.cor", "a", "b", "c"});

      const Started batch_run = start(corebat, dir.path(), "/dev/null", close_handles,
                                      fault_environment(batch_fault));
      const Started list_run = start(corelist, dir.path(), "/dev/null", close_handles,
                                     fault_environment(list_fault));
      EXPECT_EQ(batch_run.exit_code, failing ? 160 : 0);
      EXPECT_EQ(list_run.exit_code, failing ? 160 : 0);
      // What reaches a standard output that is open; none reaches a closed one.
      EXPECT_EQ(batch_run.standard_output, "");
      EXPECT_EQ(list_run.standard_output, "");
      EXPECT_EQ(batch_run.standard_error, "");
      EXPECT_EQ(list_run.standard_error, "");
      const std::map<std::string, std::string> expected{
          {"cell.cor", point + "\r\n"},
          {"cell_.bat", failing ? old_batch : normal_content(point, "cell")},
          {"cell.ass", failing ? old_list : old_list + record},
      };
      EXPECT_EQ(files_in(dir.path()), expected);
    }
  }
}

// A first line without end: the null device, a huge sparse file (4 GiB of
// zero bytes), and the null device as standard input. A run reads what its
// first line may hold and no more, so it ends at once: the batch file gets
// the error content (zero bytes are no number), the list file a record
// (the first line is not empty).
TEST_F(HostileStart, EndlessFirstLineEndsPromptly) {
  const fs::path huge = dir / "huge.cor";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;  // to either program
    const char* input;
    std::string stem;  // of the files written
  } cases[] = {
      {"the zero device by name", {"zero.cor"}, "/dev/null", "zero"},
      {"a huge sparse file", {"huge.cor"}, "/dev/null", "huge"},
      {"the zero device as standard input", {}, "/dev/zero", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.clear();
    fs::create_symlink("/dev/zero", dir / "zero.cor");
    {
      const int fd = open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(ftruncate(fd, off_t{4} << 30), 0);
      close(fd);
    }
    std::vector<std::string> corebat = tool_command("COREBAT", COREBAT_PATH);
    corebat.insert(corebat.end(), c.arguments.begin(), c.arguments.end());
    // Without a first argument corelist reads standard input, and its
    // fields are empty too.
    std::vector<std::string> corelist = tool_command("CORELIST", CORELIST_PATH);
    corelist.insert(corelist.end(), c.arguments.begin(), c.arguments.end());
    if (!c.arguments.empty()) corelist.insert(corelist.end(), {"a", "b", "c"});
    const std::chrono::milliseconds deadline(2000);
    const Started batch_run = start(corebat, dir.path(), c.input, [] {}, {}, deadline);
    const Started list_run = start(corelist, dir.path(), c.input, [] {}, {}, deadline);
    EXPECT_TRUE(batch_run.ended_in_time) << "corebat still ran after 2 s";
    EXPECT_TRUE(list_run.ended_in_time) << "corelist still ran after 2 s";
    EXPECT_EQ(batch_run.exit_code, 0);
    EXPECT_EQ(list_run.exit_code, 0);
    EXPECT_EQ(batch_run.standard_output + batch_run.standard_error, "");
    EXPECT_EQ(list_run.standard_output + list_run.standard_error, "");
    EXPECT_EQ(read_file(dir / (c.stem + "_.bat")), error_content);
    EXPECT_EQ(read_file(dir / (c.stem + ".ass")), c.arguments.empty() ? ",,\r\n" : "a,b,c\r\n");
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
      names.insert(entry.path().filename().string());
    }
    const std::set<std::string> expected{"zero.cor", "huge.cor", c.stem + "_.bat", c.stem + ".ass"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(fs::file_size(huge), std::uintmax_t{4} << 30);
    std::printf("%s: corebat %.3f s, corelist %.3f s\n", c.what, batch_run.seconds,
                list_run.seconds);
  }
}

}  // namespace
}  // namespace core::testing
