// corelock as the repair of a list file runs it: the built program holding
// the lock on a list file while a command runs, with corelist runs started
// meanwhile, under each of corelist's two locks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fault/fault_support.h"
#include "testing/tool_run.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;

// How the list file gets its lock.
enum class Lock { whole_file, refused, marked };

struct LockCase {
  const char* what;
  Lock lock;
};

const LockCase lock_cases[] = {
    {"the whole-file lock", Lock::whole_file},
    {"the lock refused: the lock file", Lock::refused},
    {"the file marked: the lock file", Lock::marked},
};

class Corelock : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir / "in.txt", "x\r\n");
    write_file(dir / "in.ass", "old\r\n");
  }

  // Under an emulator the fault layer is the target's, and the host's sh
  // that corelock starts would be handed it too.
  static bool can_refuse_lock() {
    return std::string(FAULT_PRELOAD_PATH) != "" && !under_runner() &&
           std::getenv("CORE_TOOL_EMULATOR") == nullptr;
  }

  // The environment for `lock`, after marking the list file where it says
  // so; false when this build cannot refuse the lock.
  bool prepare(Lock lock, std::vector<std::string>* environment) const {
    environment->clear();
    if (lock == Lock::refused) {
      if (!can_refuse_lock()) return false;
      *environment = lock_refused_environment(ENOLCK);
    }
    if (lock == Lock::marked) {
      fs::permissions(dir / "in.ass", fs::perms::sticky_bit, fs::perm_options::add);
    }
    return true;
  }

  static std::vector<std::string> corelock(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = tool_command("CORELOCK", CORELOCK_PATH);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
  }

  static std::vector<std::string> corelist(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = tool_command("CORELIST", CORELIST_PATH);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
  }

  RunResult run_corelock(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {}) const {
    RunOptions options;
    options.environment = environment;
    return run(corelock({}), arguments, dir.path(), options);
  }

  pid_t start(const std::vector<std::string>& command, const std::string& out,
              const std::vector<std::string>& environment) const {
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const std::string path = (scratch / out).string();
    const pid_t pid = start_process(command, dir.path(), input, path.c_str(), path.c_str(),
                                    environment);
    close(input);
    return pid;
  }

  // Waits until `name` exists in the directory; false after 20 s.
  bool appears(const std::string& name) const {
    for (int tries = 0; tries < 20000; ++tries) {
      if (fs::exists(dir / name)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Waits until `pid` waits for a lock, or has ended.
  static void until_waiting_or_ended(pid_t pid) {
    for (int tries = 0; tries < 20000; ++tries) {
      const char state = process_state(pid);
      if (state == 'Z' || state == '\0' || waits_for_lock(pid)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A while longer: a run that does not wait appends meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  TempDir dir;
  TempDir scratch;
};

// The command that holds the lock until the test says "go": it notes
// whether the lock file is there, then writes a marker line into the list.
const std::vector<std::string> held_until_go = {
    "in.ass", "sh", "-c",
    "if [ -e in.ass.lock ]; then echo lock file > seen; else echo none > seen; fi; : > held; "
    "while [ ! -e go ]; do sleep 0.01; done; printf 'marker\\r\\n' >> in.ass"};

// A corelist run started while the command runs appends after it, under
// each lock; the lock file is there exactly where corelist takes one, and
// goes with corelock.
TEST_F(Corelock, CorelistStartedMeanwhileAppendsAfterTheCommand) {
  for (const LockCase& c : lock_cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    std::vector<std::string> environment;
    if (!prepare(c.lock, &environment)) continue;
    const pid_t holder = start(corelock(held_until_go), "holder", environment);
    ASSERT_TRUE(appears("held"));
    const pid_t appender = start(corelist({"in.txt", "a", "b", "c"}), "appender", environment);
    until_waiting_or_ended(appender);
    write_file(dir / "go", "");
    EXPECT_EQ(wait_for_exit(holder), 0);
    EXPECT_EQ(wait_for_exit(appender), 0);
    EXPECT_EQ(read_file(dir / "in.ass"), "old\r\nmarker\r\na,b,c\r\n");
    EXPECT_EQ(read_file(dir / "seen"), c.lock == Lock::whole_file ? "none\n" : "lock file\n");
    EXPECT_EQ(read_file(scratch / "holder"), "");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.txt", "in.ass", "seen", "held", "go"}));
    dir.clear();
  }
}

// Signals that end a job, sent to corelock alone, wait for the command and
// the lock's release: a corelist run started after the break still comes
// after the command's marker.
TEST_F(Corelock, ABreakWaitsForTheCommandAndTheLock) {
  for (const LockCase& c : lock_cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    std::vector<std::string> environment;
    if (!prepare(c.lock, &environment)) continue;
    const pid_t holder = start(corelock(held_until_go), "holder", environment);
    ASSERT_TRUE(appears("held"));
    kill(holder, SIGINT);
    const pid_t appender = start(corelist({"in.txt", "a", "b", "c"}), "appender", environment);
    until_waiting_or_ended(appender);
    write_file(dir / "go", "");
    EXPECT_EQ(wait_for_exit(holder), 255);
    EXPECT_EQ(wait_for_exit(appender), 0);
    EXPECT_EQ(read_file(dir / "in.ass"), "old\r\nmarker\r\na,b,c\r\n");
    EXPECT_FALSE(fs::exists(dir / "in.ass.lock"));
    dir.clear();
  }
}

// The command's own exit code, and what reaches it: its arguments as they
// are, and signals as a shell starts a program with them, under each lock.
TEST_F(Corelock, GivesTheCommandsExitCode) {
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
  } cases[] = {
      {{"sh", "-c", "exit 7"}, 7},
      {{"sh", "-c", "exit 0"}, 0},
      {{"sh", "-c", "kill -TERM $$"}, killed_by(SIGTERM)},  // held in corelock
      {{"sh", "-c", "kill -INT $$"}, killed_by(SIGINT)},
      {{"sh", "-c", "kill -PIPE $$"}, killed_by(SIGPIPE)},  // ignored in corelock
      {{"sh", "-c", "printf '%s|' \"$@\" > args", "sh", "a b", "", "*", "in.ass"}, 0},
  };
  for (const LockCase& lock : lock_cases) {
    SCOPED_TRACE(lock.what);
    SetUp();
    std::vector<std::string> environment;
    if (!prepare(lock.lock, &environment)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.arguments.back());
      std::vector<std::string> arguments = {"in.ass"};
      arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
      const RunResult result = run_corelock(arguments, environment);
      EXPECT_EQ(result.exit_code, c.exit_code);
      EXPECT_EQ(result.standard_output, "");
      EXPECT_EQ(result.standard_error, "");
    }
    EXPECT_EQ(read_file(dir / "args"), "a b||*|in.ass|");
    EXPECT_EQ(read_file(dir / "in.ass"), "old\r\n");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.txt", "in.ass", "args"}));
    dir.clear();
  }
}

// Where corelock runs no command, or cannot tell that it held the lock
// throughout: its own exit code, one line on standard error, and the list
// file as it was (none made where there was none).
TEST_F(Corelock, OwnFailuresRunNoCommandAndChangeNothing) {
  const std::string runs = "printf ran > ran";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int exit_code;
    std::string message;
    bool refused_lock = false;
  } cases[] = {
      {"no arguments", {}, 125, "corelock: usage: corelock LIST COMMAND [ARGUMENT...]"},
      {"no command", {"in.ass"}, 125, "corelock: usage: corelock LIST COMMAND [ARGUMENT...]"},
      {"no list file", {"missing.ass", "sh", "-c", runs}, 125,
       "corelock: missing.ass: cannot be opened: error 2"},
      {"a directory", {"dir", "sh", "-c", runs}, 125, "corelock: dir: cannot be opened: error 5"},
      {"a device", {"/dev/null", "sh", "-c", runs}, 125, "corelock: /dev/null: not a regular file"},
      {"a long name", {std::string(80, 'n'), "sh", "-c", runs}, 125,
       "corelock: " + std::string(80, 'n') + ": name longer than 79 characters"},
      {"no lock file: a directory in its place", {"in.ass", "sh", "-c", runs}, 125,
       "corelock: in.ass: no lock: error 5", true},
      // By its path: PATH may hold directories that refuse an ordinary user.
      {"no such command", {"in.ass", "./no-such-command", "x"}, 127,
       "corelock: ./no-such-command: not found"},
      {"not a program", {"in.ass", "./plain"}, 126,
       "corelock: ./plain: cannot be run: permission denied"},
      {"the lock file taken over",
       {"in.ass", "sh", "-c", "rm in.ass.lock; printf 'other\\r\\n' > in.ass.lock; exit 3"}, 124,
       "corelock: in.ass: another run took the lock file over while the command ran (its exit "
       "code 3)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    std::vector<std::string> environment;
    if (c.refused_lock && !prepare(Lock::refused, &environment)) continue;
    fs::create_directory(dir / "dir");
    write_file(dir / "plain", "echo ran > ran\n");
    const bool takes_over = c.exit_code == 124;
    if (c.refused_lock && !takes_over) fs::create_directory(dir / "in.ass.lock");
    const std::set<std::string> before = names_in(dir.path());
    const RunResult result = run_corelock(c.arguments, environment);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, c.message + "\n");
    EXPECT_EQ(read_file(dir / "in.ass"), "old\r\n");
    std::set<std::string> after = before;
    if (takes_over) after.insert("in.ass.lock");  // the other run's, left alone
    EXPECT_EQ(names_in(dir.path()), after);
    if (takes_over) {
      EXPECT_EQ(read_file(dir / "in.ass.lock"), "other\r\n");
    }
    dir.clear();
  }
}

// A command that holds the lock file longer than runs wait before they
// judge it: corelock writes it again meanwhile, so that its time moves on,
// and within half the 30 s bound (every 5 s), so that no judge that watches
// it through 30 s ever sees it unchanged.
TEST_F(Corelock, TheLockFileIsWrittenAgainWhileTheCommandRuns) {
  std::vector<std::string> environment;
  if (!prepare(Lock::refused, &environment)) GTEST_SKIP() << "no fault layer in this build";
  const RunResult result = run_corelock(
      {"in.ass", "sh", "-c",
       "first=$(cat in.ass.lock); i=0; "
       "while [ \"$(cat in.ass.lock)\" = \"$first\" ]; do "
       "i=$((i + 1)); [ \"$i\" -lt 150 ] || exit 9; sleep 0.1; done"},
      environment);
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  EXPECT_EQ(read_file(dir / "in.ass"), "old\r\n");
  EXPECT_FALSE(fs::exists(dir / "in.ass.lock"));
}

}  // namespace
}  // namespace core::testing
