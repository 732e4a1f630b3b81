// Ctrl-C while a program waits for its input: the built program gets SIGINT
// while it is blocked reading, and must end with 255, silently, having
// written nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/tool_run.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;

// What descriptor `fd` of a process is open on: "pipe:[N]" or a path.
std::string open_file_of(const std::string& process, long fd) {
  std::error_code ignored;
  return fs::read_symlink(process + "/fd/" + std::to_string(fd), ignored).string();
}

// The number /proc shows for a read. Under an emulator the program's reads
// are the emulator's, made with this machine's numbers rather than the ones
// the target's headers give: a program of this machine that waits reading
// an empty pipe as its standard input (descriptor 0) shows that number.
long read_call_number() {
  if (!under_emulator()) return SYS_read;
  static long number = -1;
  if (number >= 0) return number;
  int input[2] = {-1, -1};
  if (pipe2(input, O_CLOEXEC) != 0) return -1;
  TempDir scratch;
  const pid_t reader = start_process({"cat"}, scratch.path(), input[0], "/dev/null", "/dev/null");
  const std::string process = "/proc/" + std::to_string(reader);
  for (int tries = 0; tries < 10000 && number < 0; ++tries) {
    // Sleeping ("S" behind the command's name in stat) with descriptor 0
    // as the call's first argument: the read.
    const std::string state = read_file(process + "/stat");
    const std::string call = read_file(process + "/syscall");
    const std::size_t first = call.find(' ');
    if (state.find(") S ") != std::string::npos && first != std::string::npos &&
        call.compare(first, 5, " 0x0 ") == 0) {
      number = std::strtol(call.c_str(), nullptr, 10);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  close(input[1]);  // cat reads the end and is done
  close(input[0]);
  wait_for_exit(reader);
  return number;
}

// True once `pid` sits in a read of `file`, as /proc shows it: the system
// call's number and its first argument, the descriptor. The loader's own
// reads of the program's libraries read other files.
bool is_blocked_reading(pid_t pid, const std::string& file) {
  const std::string process = "/proc/" + std::to_string(pid);
  const std::string call = read_file(process + "/syscall");
  const std::string read_call = std::to_string(read_call_number()) + " 0x";
  if (call.rfind(read_call, 0) != 0) return false;
  return open_file_of(process, std::strtol(call.c_str() + read_call.size(), nullptr, 16)) == file;
}

bool wait_until_blocked(pid_t pid, const std::string& file) {
  for (int tries = 0; tries < 10000; ++tries) {
    if (is_blocked_reading(pid, file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(UserBreak, SigintWhileWaitingForInputEndsWith255AndWritesNothing) {
  if (under_runner()) GTEST_SKIP() << "signals are this system's own";
  struct Case {
    const char* variable;
    const char* program;
    std::vector<std::string> arguments;  // empty: standard input is read
  } cases[] = {
      {"COREBAT", COREBAT_PATH, {}},
      {"CORELIST", CORELIST_PATH, {}},
      {"COREBAT", COREBAT_PATH, {"in.cor"}},
      {"CORELIST", CORELIST_PATH, {"in.cor", "a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + (c.arguments.empty() ? " reading standard input"
                                                                 : " reading a pipe by name"));
    TempDir dir;
    TempDir scratch;
    // A pipe that stays open and empty: the read waits for good. A named
    // one holds the core file's place when the program is given a name.
    int input[2] = {-1, -1};
    if (c.arguments.empty()) {
      ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    } else {
      ASSERT_EQ(mkfifo((dir / "in.cor").c_str(), 0666), 0);
      input[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
      // Held open for writing, so the program's open goes through at once.
      input[1] = open((dir / "in.cor").c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(input[1], 0);
    }
    std::vector<std::string> command = tool_command(c.variable, c.program);
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const pid_t child = start_process(command, dir.path(), input[0],
                                      (scratch / "stdout").c_str(), (scratch / "stderr").c_str());
    ASSERT_GT(child, 0);
    // The pipe as this process sees it: the same file the program reads.
    const std::string file = open_file_of("/proc/self", c.arguments.empty() ? input[0] : input[1]);
    const bool blocked = wait_until_blocked(child, file);
    kill(child, SIGINT);
    const int exit_code = wait_for_exit(child);
    close(input[0]);
    close(input[1]);
    ASSERT_TRUE(blocked) << "the program never waited for its input";

    EXPECT_EQ(exit_code, 255);
    EXPECT_EQ(read_file(scratch / "stdout"), "");
    EXPECT_EQ(read_file(scratch / "stderr"), "");
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
      left.push_back(entry.path().filename().string());
    }
    const std::vector<std::string> expected =
        c.arguments.empty() ? std::vector<std::string>{} : std::vector<std::string>{"in.cor"};
    EXPECT_EQ(left, expected);  // no "_.bat", ".ass", "in_.bat" or "in.ass"
  }
}

}  // namespace
}  // namespace core::testing
