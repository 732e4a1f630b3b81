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

// How the list file gets its locks: both, the lock file alone (the
// whole-file lock refused, as on NFS without its lock service), or both
// for corelock while the corelist runs are refused the whole-file lock.
enum class Lock { whole_file, refused, mixed };

struct LockCase {
  const char* what;
  Lock lock;
};

const LockCase lock_cases[] = {
    {"the whole-file lock", Lock::whole_file},
    {"the lock refused: the lock file", Lock::refused},
    {"corelock locked, the corelist runs refused", Lock::mixed},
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

  // The environments of corelock and of the corelist runs for `lock`;
  // false when this build cannot refuse the lock.
  static bool prepare(Lock lock, std::vector<std::string>* environment,
                      std::vector<std::string>* runs = nullptr) {
    environment->clear();
    if (runs != nullptr) runs->clear();
    if (lock == Lock::whole_file) return true;
    if (!can_refuse_lock()) return false;
    if (lock == Lock::refused) *environment = lock_refused_environment(ENOLCK);
    if (runs != nullptr) *runs = lock_refused_environment(ENOLCK);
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

  // Waits until the virtual clock of FAULT_SLEPT in `slept` shows at
  // least `milliseconds` waited by `pid`; false once it has ended, or after
  // 20 s.
  static bool has_waited(pid_t pid, const fs::path& slept, long milliseconds) {
    for (int tries = 0; tries < 2000; ++tries) {
      if (fs::exists(slept) && std::atol(read_file(slept).c_str()) >= milliseconds) return true;
      const char state = process_state(pid);
      if (state == 'Z' || state == '\0') return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
// each lock; the lock file is there while the command runs, whatever the
// whole-file lock does, and goes with corelock.
TEST_F(Corelock, CorelistStartedMeanwhileAppendsAfterTheCommand) {
  for (const LockCase& c : lock_cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    std::vector<std::string> environment;
    std::vector<std::string> runs;
    if (!prepare(c.lock, &environment, &runs)) continue;
    const pid_t holder = start(corelock(held_until_go), "holder", environment);
    ASSERT_TRUE(appears("held"));
    const pid_t appender = start(corelist({"in.txt", "a", "b", "c"}), "appender", runs);
    until_waiting_or_ended(appender);
    write_file(dir / "go", "");
    EXPECT_EQ(wait_for_exit(holder), 0);
    EXPECT_EQ(wait_for_exit(appender), 0);
    EXPECT_EQ(read_file(dir / "in.ass"), "old\r\nmarker\r\na,b,c\r\n");
    EXPECT_EQ(read_file(dir / "seen"), "lock file\n");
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
    std::vector<std::string> runs;
    if (!prepare(c.lock, &environment, &runs)) continue;
    const pid_t holder = start(corelock(held_until_go), "holder", environment);
    ASSERT_TRUE(appears("held"));
    kill(holder, SIGINT);
    const pid_t appender = start(corelist({"in.txt", "a", "b", "c"}), "appender", runs);
    until_waiting_or_ended(appender);
    write_file(dir / "go", "");
    EXPECT_EQ(wait_for_exit(holder), 255);
    EXPECT_EQ(wait_for_exit(appender), 0);
    EXPECT_EQ(read_file(dir / "in.ass"), "old\r\nmarker\r\na,b,c\r\n");
    EXPECT_FALSE(fs::exists(dir / "in.ass.lock"));
    dir.clear();
  }
}

// While the command rewrites the list file through a new file moved into
// its name (sed -i), or while corelock stands stopped for longer than the
// 30 s bound (the runs wait on the fault layer's virtual clock, and wait
// it out in a moment), 20 corelist runs started meanwhile wait, whichever
// locks they get, and append to the file the command leaves, after its
// line: none is lost.
TEST_F(Corelock, RunsWaitingOnARewriteOrAStoppedJobLoseNothing) {
  const std::vector<std::string> rewrites = {
      "in.ass", "sh", "-c",
      ": > held; while [ ! -e go ]; do sleep 0.01; done; "
      "sed -i 's/^old/new/' in.ass; printf 'marker\\r\\n' >> in.ass"};
  struct Case {
    const char* what;
    const std::vector<std::string>* command;
    bool stopped;
  } cases[] = {
      {"sed -i", &rewrites, false},
      {"stopped past the bound", &held_until_go, true},
  };
  for (const Case& job : cases) {
    for (const LockCase& c : lock_cases) {
      SCOPED_TRACE(std::string(job.what) + ", " + c.what);
      SetUp();
      std::vector<std::string> environment;
      std::vector<std::string> runs;
      if (!prepare(c.lock, &environment, &runs)) continue;
      if (job.stopped && !can_refuse_lock()) continue;  // the virtual clock is the fault layer's
      const pid_t holder = start(corelock(*job.command), "holder", environment);
      ASSERT_TRUE(appears("held"));
      if (job.stopped) kill(holder, SIGSTOP);
      std::vector<pid_t> appenders;
      for (int i = 0; i < 20; ++i) {
        const std::string tag = std::to_string(i);
        std::vector<std::string> run_environment = runs;
        if (job.stopped) {
          if (run_environment.empty()) {
            run_environment = {preload_entry(), "ASAN_OPTIONS=verify_asan_link_order=0"};
          }
          run_environment.push_back("FAULT_SLEPT=" + (scratch / ("slept" + tag)).string());
        }
        appenders.push_back(
            start(corelist({"in.txt", "r" + tag, "b", "c"}), "appender" + tag, run_environment));
      }
      if (job.stopped) {
        for (int i = 0; i < 20; ++i) {
          EXPECT_TRUE(has_waited(appenders[static_cast<std::size_t>(i)],
                                 scratch / ("slept" + std::to_string(i)), 35000))
              << i;
        }
      } else {
        for (pid_t appender : appenders) until_waiting_or_ended(appender);
      }
      write_file(dir / "go", "");
      if (job.stopped) kill(holder, SIGCONT);
      EXPECT_EQ(wait_for_exit(holder), 0);
      for (pid_t appender : appenders) EXPECT_EQ(wait_for_exit(appender), 0);
      const std::string list = read_file(dir / "in.ass");
      const std::string first = job.stopped ? "old\r\nmarker\r\n" : "new\r\nmarker\r\n";
      ASSERT_EQ(list.substr(0, first.size()), first) << "a record came before the command's";
      std::set<std::string> expected;
      for (int i = 0; i < 20; ++i) expected.insert("r" + std::to_string(i) + ",b,c");
      expect_whole_records(list.substr(first.size()), expected);
      EXPECT_FALSE(fs::exists(dir / "in.ass.lock"));
      dir.clear();
    }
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
