// corelist where the file system refuses the whole-file lock, as NFS
// without its lock service (ENOLCK) or a parallel file system mounted
// without locks (ENOSYS) does: the fault layer refuses every fcntl lock, and
// the lock file beside the list file must keep the records apart, be taken
// over when a dead run left it, and stop the run when it cannot be made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fault/fault_support.h"
#include "testing/tool_run.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;

class LockRefused : public ::testing::Test {
 protected:
  void SetUp() override {
    if (under_runner()) GTEST_SKIP() << "the fault layer is this system's own";
    write_file(dir / "in.txt", "x\r\n");
  }

  std::vector<std::string> corelist(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = tool_command("CORELIST", CORELIST_PATH);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
  }

  void age(const std::string& name, int seconds) const {
    ASSERT_TRUE(age_file(dir / name, seconds, scratch.path()));
  }

  TempDir dir;
  TempDir scratch;  // on the same file system as dir
};

// 300 runs, 30 at a time, each with the lock refused: every record arrives
// whole and once, every run ends with 0, and no lock file stays.
TEST_F(LockRefused, ParallelRunsLoseNothing) {
  constexpr int rounds = 10;
  constexpr int runs = 30;
  std::set<std::string> expected;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::vector<std::string>> commands;
    for (int i = 0; i < runs; ++i) {
      const std::string id = std::to_string(round) + "-" + std::to_string(i);
      commands.push_back(corelist({"in.txt", "r" + id, id, "end" + id}));
      expected.insert("r" + id + "," + id + ",end" + id);
    }
    const int error = round % 2 == 0 ? ENOLCK : ENOSYS;
    for (int code : run_all_at_once(commands, dir.path(), lock_refused_environment(error))) {
      ASSERT_EQ(code, 0) << "round " << round;
    }
  }
  const std::string list = read_file(dir / "in.ass");
  expect_whole_records(list, expected);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.txt", "in.ass"}));
}

// Neither lock: the run stops with the lock file's error at its own place,
// the list file is as it was and nothing is left beside it. The directory
// that refuses new files refuses the user 65534 (root drops to it).
TEST_F(LockRefused, WithoutALockFileNothingIsWritten) {
  const std::string records = "1,2,3\r\n\x1a";
  write_file(dir / "in.ass", records);
  fs::permissions(dir / "in.ass", fs::perms::all);  // that user may write to it
  // The fault layer where that user reaches it.
  const fs::path preload = scratch / "fault_preload.so";
  fs::copy_file(FAULT_PRELOAD_PATH, preload);
  fs::permissions(preload, fs::perms::all);

  struct Case {
    const char* what;
    bool directory_in_its_place;
    bool directory_refuses_files;
  } cases[] = {
      {"a directory in its place", true, false},
      {"a directory that takes no new file", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.directory_in_its_place) fs::create_directory(dir / "in.ass.lock");
    std::map<std::string, std::string> before = files_in(dir.path());
    RunOptions options;
    options.environment = lock_refused_environment(ENOLCK, preload.string());
    if (c.directory_refuses_files) {
      fs::permissions(dir.path(), fs::perms::owner_write | fs::perms::group_write |
                                      fs::perms::others_write,
                      fs::perm_options::remove);
      options.as_nobody = true;
    }
    expect_stop(run_corelist({"in.txt", "a", "b", "c"}, dir.path(), options), 5, "0000:0205");
    fs::permissions(dir.path(), fs::perms::all);
    EXPECT_EQ(files_in(dir.path()), before);
    EXPECT_EQ(read_file(dir / "in.ass"), records);
    if (c.directory_in_its_place) fs::remove(dir / "in.ass.lock");
  }
}

// A lock file older than 30 s by the file system's clock was left by a run
// that died: taken over at once. A young one is waited for, and taken over
// once it is old (aged here, not waited out). Neither is this run's, so it
// goes with the run; and the file written for the time goes too.
TEST_F(LockRefused, AStaleLockFileIsTakenOverAndAYoungOneWaitedFor) {
  const std::vector<std::string> environment = lock_refused_environment(ENOLCK);
  RunOptions options;
  options.environment = environment;
  write_file(dir / "in.ass.lock", "deadhost 4711\r\n");
  age("in.ass.lock", 31);
  expect_clean_end(run_corelist({"in.txt", "a", "b", "c"}, dir.path(), options));
  EXPECT_EQ(read_file(dir / "in.ass"), "a,b,c\r\n");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.txt", "in.ass"}));

  write_file(dir / "in.ass.lock", "livehost 4712\r\n");
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const std::string out = (scratch / "out").string();
  const pid_t waiting = start_process(corelist({"in.txt", "d", "e", "f"}), dir.path(), input,
                                      out.c_str(), out.c_str(), environment);
  close(input);
  // Until it pauses for the lock file, then a while longer: it writes
  // nothing meanwhile.
  for (int tries = 0; tries < 2000 && !waits_for_lock(waiting); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(read_file(dir / "in.ass"), "a,b,c\r\n");
  EXPECT_EQ(read_file(dir / "in.ass.lock"), "livehost 4712\r\n");
  age("in.ass.lock", 31);
  EXPECT_EQ(wait_for_exit(waiting), 0);
  EXPECT_EQ(read_file(scratch / "out"), "");
  EXPECT_EQ(read_file(dir / "in.ass"), "a,b,c\r\nd,e,f\r\n");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.txt", "in.ass"}));
}

// Single calls on the lock file that a signal interrupts (NFS mounted with
// intr) are tried again, never taken for another error, for a lock that
// was lost, or for a lock file that may stay; and an exclusive create that
// a network file system's client refuses with EACCES or EPERM while the
// name exists (the server has it, the client's cache not yet) is a lock
// that is held: a stale one here, taken over. Every run ends with 0, its
// record in place and nothing left beside the list file.
TEST_F(LockRefused, InterruptedCallsAndRefusedCreatesOfAnExistingLockFileAreNoFailures) {
  struct Case {
    const char* what;
    const char* call;
    int nth;
    int error;
    bool stale_lock_file;  // aged 31 s, from a host that is gone
  } cases[] = {
      {"the first lstat of the lock file interrupted", "lstat", 1, EINTR, false},
      {"the second lstat of the lock file interrupted", "lstat", 2, EINTR, false},
      {"the removal of the lock file interrupted", "unlink", 1, EINTR, false},
      {"the create of the lock file interrupted", "open", 1, EINTR, false},
      {"the create refused with EACCES, the name taken", "open", 1, EACCES, true},
      {"the create refused with EPERM, the name taken", "open", 1, EPERM, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir / "in.ass");
    if (c.stale_lock_file) {
      write_file(dir / "in.ass.lock", "deadhost 4711\r\n");
      age("in.ass.lock", 31);
    }
    RunOptions options;
    options.environment = lock_refused_environment(ENOLCK);
    options.environment.push_back(std::string("FAULT_CALL=") + c.call);
    options.environment.push_back("FAULT_FILE=in.ass.lock");
    options.environment.push_back("FAULT_NTH=" + std::to_string(c.nth));
    options.environment.push_back("FAULT_ERRNO=" + std::to_string(c.error));
    options.environment.push_back("FAULT_REPORT=" + (scratch / "struck").string());
    fs::remove(scratch / "struck");
    expect_clean_end(run_corelist({"in.txt", "a", "b", "c"}, dir.path(), options));
    EXPECT_EQ(read_file(scratch / "struck"), "struck\n") << "the planned call never came";
    EXPECT_EQ(read_file(dir / "in.ass"), "a,b,c\r\n");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.txt", "in.ass"}));
  }
}

}  // namespace
}  // namespace core::testing
