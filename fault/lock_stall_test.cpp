// corelist's lock file against runs that stall, die or misjudge the time.
// Every whole-file lock is refused (FAULT_LOCK_ERRNO=ENOLCK, as on NFS
// without its lock service) unless a test says otherwise. The fault layer
// stops a run right before a chosen call (FAULT_STOP_AT), so that the test
// acts while the run stands still there: it ages the run's lock file past
// the 30 s bound by the file system's clock, lets other runs take it over
// and go on, and then continues the run, or kills it. The bound is never
// waited out.
//
// Whatever a run's stalls: every run that ends with 0 has its record in the
// list file once and whole, every line is one run's record, a run that
// lost its lock before a change stops with 33 and changes nothing, and
// nothing but the list file is left beside it.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fault/fault_support.h"
#include "testing/tool_run.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The line that stands in the list file before each case, with its end.
const std::string old_lines = "old,list,line\r\n";

// One corelist run started from here: in.txt F1 f2 f3.
struct StartedRun {
  std::string record;  // the line it appends, without CR LF
  pid_t pid = -1;
  fs::path output;  // both of its outputs go here
  int exit_code = -1;
  std::string said;
};

std::string stop_at(const std::string& point) { return "FAULT_STOP_AT=" + point; }

// The environment of a run refused the whole-file lock, with `more`.
std::vector<std::string> lock_refused(const std::vector<std::string>& more = {}) {
  std::vector<std::string> environment = lock_refused_environment(ENOLCK);
  environment.insert(environment.end(), more.begin(), more.end());
  return environment;
}

bool has_ended(pid_t pid) {
  const char state = process_state(pid);
  return state == 'Z' || state == '\0';
}

// The file's number; 0 when there is none of that name.
ino_t number_of(const fs::path& file) {
  struct stat status {};
  return lstat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

// "host pid namespace" CR LF, the holder line of process `pid` of this
// host, in this test's namespace of process ids.
std::string holder_line(pid_t pid) {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  struct stat space {};
  const std::string in_space =
      stat("/proc/self/ns/pid", &space) == 0 ? " " + std::to_string(space.st_ino) : "";
  return std::string(host) + " " + std::to_string(pid) + in_space + "\r\n";
}

// A run that ended normally (`location` empty), or through the stop with
// `number` at `location`; whatever it said is in its standard output here.
void expect_ending(const StartedRun& run, int number, const std::string& location) {
  SCOPED_TRACE(run.record);
  const RunResult result{run.exit_code, run.said, ""};
  if (location.empty()) {
    EXPECT_EQ(number, 0);
    expect_clean_end(result);
  } else {
    expect_stop(result, number, location);
  }
}

class LockStall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (under_runner()) GTEST_SKIP() << "the fault layer is this system's own";
    write_file(dir / "in.txt", "x\r\n");
  }

  // A run left stopped or running by a failed assertion dies with the test.
  void TearDown() override {
    for (pid_t pid : running_) {
      kill(pid, SIGKILL);
      wait_for_exit(pid);
    }
  }

  // Each case of a table starts afresh.
  void start_afresh() const {
    dir.clear();
    write_file(dir / "in.txt", "x\r\n");
  }

  void make_list(const std::string& bytes) const { write_file(dir / "in.ass", bytes); }

  // `file` in dir, dated `seconds` before the file system's time now (after
  // it when below 0).
  void age(const std::string& file, int seconds) const {
    ASSERT_TRUE(age_file(dir / file, seconds, scratch.path())) << file;
  }

  // Another run's lock file, `seconds` old.
  void plant_lock(const std::string& bytes, int seconds) const {
    write_file(dir / "in.ass.lock", bytes);
    age("in.ass.lock", seconds);
  }

  StartedRun start(const std::string& name, const std::vector<std::string>& environment) {
    StartedRun run;
    run.record = name + ",f2,f3";
    run.output = scratch / ("said-" + name);
    std::vector<std::string> command = tool_command("CORELIST", CORELIST_PATH);
    command.insert(command.end(), {"in.txt", name, "f2", "f3"});
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    run.pid = start_process(command, dir.path(), input, run.output.c_str(), run.output.c_str(),
                            environment);
    close(input);
    running_.insert(run.pid);
    return run;
  }

  void finish(StartedRun& run) {
    run.exit_code = wait_for_exit(run.pid);
    running_.erase(run.pid);
    run.said = read_file(run.output);
  }

  void resume(StartedRun& run) {
    kill(run.pid, SIGCONT);
    finish(run);
  }

  // Waits for `run` at most `seconds`, then kills it; gives the seconds it
  // took from the call.
  double finish_within(StartedRun& run, double seconds) {
    const Clock::time_point from = Clock::now();
    const auto took = [from] { return std::chrono::duration<double>(Clock::now() - from).count(); };
    while (!has_ended(run.pid) && took() < seconds) std::this_thread::sleep_for(milliseconds(2));
    const double time = took();
    if (!has_ended(run.pid)) kill(run.pid, SIGKILL);
    finish(run);
    return time;
  }

  // `count` runs started at once, named `tag` and a number, each to its end.
  std::vector<StartedRun> run_at_once(const std::string& tag, int count,
                                      const std::vector<std::string>& environment) {
    std::vector<StartedRun> runs;
    for (int i = 0; i < count; ++i) runs.push_back(start(tag + std::to_string(i), environment));
    for (StartedRun& run : runs) finish(run);
    return runs;
  }

  // Until `run` pauses for the lock file (at most two seconds: under an
  // emulator /proc shows the emulator's calls).
  static void wait_until_waiting(const StartedRun& run) {
    for (int tries = 0; tries < 2000 && !waits_for_lock(run.pid); ++tries) {
      std::this_thread::sleep_for(milliseconds(1));
    }
  }

  // The list file holds `before` and behind it the record of each of `runs`
  // that ended with 0, each once and whole, and nothing else.
  void expect_list(const std::string& before, const std::vector<const StartedRun*>& runs) const {
    const std::string list = read_file(dir / "in.ass");
    ASSERT_EQ(list.substr(0, before.size()), before) << "what stood there before is gone";
    std::set<std::string> expected;
    for (const StartedRun* run : runs) {
      if (run->exit_code == 0) expected.insert(run->record);
    }
    expect_whole_records(list.substr(before.size()), expected);
  }

  void expect_only_the_list() const {
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.txt", "in.ass"}));
  }

  TempDir dir;
  TempDir scratch;  // on the same file system as dir
  std::set<pid_t> running_;
};

std::vector<const StartedRun*> all_of(std::initializer_list<const StartedRun*> some,
                                      const std::vector<StartedRun>& more = {}) {
  std::vector<const StartedRun*> runs(some);
  for (const StartedRun& run : more) runs.push_back(&run);
  return runs;
}

// The fault layer stops a run right before the N-th call of its kind, on
// any file or on the one given, and the call goes ahead once the run is
// continued. Each stop shows as what the run has done by then; the list
// file ends in a Ctrl-Z, which the run cuts off after checking its lock.
TEST_F(LockStall, TheFaultLayerStopsARunRightBeforeTheCallGiven) {
  const std::string with_ctrl_z = old_lines + "\x1a";
  struct Case {
    const char* stop;
    bool lock_file;    // at the stop
    bool holder_line;  // the lock file holds it
    std::string list;  // at the stop
  } cases[] = {
      {"open:1:in.ass.lock", false, false, with_ctrl_z},
      {"openat:3", true, true, with_ctrl_z},  // in.txt, the lock file, in.ass
      {"fcntl:1", true, true, with_ctrl_z},
      {"write:1:in.ass.lock", true, false, with_ctrl_z},
      {"lstat:1:in.ass.lock", true, true, with_ctrl_z},
      {"ftruncate:1", true, true, with_ctrl_z},
      {"write:2:in.ass.lock", true, true, old_lines},
      {"lstat:2:in.ass.lock", true, true, old_lines},
      {"write:1:in.ass", true, true, old_lines},
      {"lstat:3:in.ass.lock", true, true, old_lines + "r,f2,f3\r\n"},
      {"unlink:1", true, true, old_lines + "r,f2,f3\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop);
    start_afresh();
    make_list(with_ctrl_z);
    // The whole-file lock had, on a local disk: the Ctrl-Z is cut off.
    StartedRun run =
        start("r", {preload_entry(), "ASAN_OPTIONS=verify_asan_link_order=0", stop_at(c.stop)});
    ASSERT_TRUE(wait_until_stopped(run.pid));
    EXPECT_EQ(fs::exists(dir / "in.ass.lock"), c.lock_file);
    if (c.lock_file) {
      const std::string lock = read_file(dir / "in.ass.lock");
      EXPECT_EQ(lock.substr(0, lock.find("\r\n") + 2), c.holder_line ? holder_line(run.pid) : "");
    }
    EXPECT_EQ(read_file(dir / "in.ass"), c.list);
    resume(run);
    expect_ending(run, 0, "");
    EXPECT_EQ(read_file(dir / "in.ass"), old_lines + "r,f2,f3\r\n");
    expect_only_the_list();
  }
}

// The lock file's own calls failed as planned: a lock file that cannot be
// made stops the run before any change (a refusal that the name's absence
// may explain, once, does not), a check that cannot look at it
// counts as a lost lock, and a whole-file lock refused by one fcntl call
// leaves the lock file alone to keep the runs apart, as a refusal by the
// file system does.
TEST_F(LockStall, TheLockFilesCallsFailAsPlanned) {
  struct Case {
    const char* what;
    Fault fault;
    std::vector<std::string> more;  // beside the fault
    int number;
    const char* location;
  } cases[] = {
      {"the lock file's making, on a full disk", {"open", "in.ass.lock", 1, ENOSPC},
       lock_refused(), 101, "0000:0205"},
      // A network file system's client may refuse the create of a name
      // that its server has just removed: made again (a lasting refusal is
      // LockRefused.WithoutALockFileNothingIsWritten's).
      {"the lock file's making refused once, the name absent", {"open", "in.ass.lock", 1, EACCES},
       lock_refused(), 0, ""},
      {"the check before the record", {"lstat", "in.ass.lock", 1, EIO}, lock_refused(), 33,
       "0000:0203"},
      {"the whole-file lock", {"fcntl", "in.ass", 1, ENOLCK}, {}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    make_list(old_lines);
    std::vector<std::string> environment = fault_environment(c.fault);
    environment.insert(environment.end(), c.more.begin(), c.more.end());
    StartedRun run = start("r", environment);
    finish(run);
    expect_ending(run, c.number, c.location);
    expect_list(old_lines, {&run});
    expect_only_the_list();
  }
}

// The shift moves the real-time clock of the run, and only that: a program
// of this machine that reads it (date) reports the time shifted.
TEST(FaultLayer, ClockShiftMovesTheRealTimeClock) {
  if (under_runner() || under_emulator()) GTEST_SKIP() << "date is a program of this machine";
  TempDir dir;
  for (int shift : {3600, -3600}) {
    RunOptions options;
    options.environment = {preload_entry(), "FAULT_CLOCK_SHIFT=" + std::to_string(shift),
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    const time_t before = time(nullptr);
    const RunResult date = run({"date"}, {"+%s"}, dir.path(), options);
    const time_t after = time(nullptr);
    ASSERT_EQ(date.exit_code, 0) << date.standard_error;
    const long reported = std::atol(date.standard_output.c_str());
    EXPECT_GE(reported, before + shift) << date.standard_output;
    EXPECT_LE(reported, after + shift) << date.standard_output;
  }
}

// A holder stopped past the bound at each point of its hold. Its lock file,
// aged past the bound, is taken over at the next judgement of 20 runs, which
// then go, each to its end with 0. A witness takes the lock next and stops
// at its check; then the stalled holder goes on. Once its lock is lost it
// changes nothing (33), and it leaves the witness's lock file alone; its
// record goes in only where it was past its last check, behind the others'.
TEST_F(LockStall, AHolderStalledPastTheBoundChangesNothingOnceItsLockIsLost) {
  const std::string no_space = "FAULT_ERRNO=" + std::to_string(ENOSPC);
  struct Case {
    const char* what;
    std::string list;  // before
    std::string stop;
    std::vector<std::string> fault;  // a planned failure after the stall
    int exit_code;                   // the stalled holder's
    const char* location;
    int witness_exit_code;
  } cases[] = {
      {"right after making its lock file, before its holder line", old_lines,
       "write:1:in.ass.lock", {}, 33, "0000:0203", 0},
      {"at its first check, before the record", old_lines, "lstat:1:in.ass.lock", {}, 33,
       "0000:0203", 0},
      {"after finding the end, at the check before cutting the Ctrl-Z", old_lines + "\x1a",
       "lstat:1:in.ass.lock", {}, 33, "0000:0205", 0},
      {"at the record's write, past its check", old_lines, "write:1:in.ass", {}, 0, "", 0},
      {"at the record's write, which then fails", old_lines, "write:1:in.ass",
       {"FAULT_CALL=write", "FAULT_FILE=in.ass", no_space}, 101, "0000:0203", 0},
      {"at the close, at its look before removing its lock file", old_lines,
       "lstat:2:in.ass.lock", {}, 0, "", 0},
      // POSIX removes by name alone: the look found its own file, and the
      // removal right behind it takes what has the name by then. The
      // witness finds its lock gone at its check and changes nothing.
      {"at the close, at the removal that its look allowed", old_lines, "unlink:1:in.ass.lock",
       {}, 0, "", 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    make_list(c.list);
    // Of another host: a live holder of this one is waited for however
    // long it stalls.
    std::vector<std::string> environment =
        lock_refused({stop_at(c.stop), "FAULT_HOST_NAME=otherhost"});
    environment.insert(environment.end(), c.fault.begin(), c.fault.end());
    StartedRun holder = start("holder", environment);
    ASSERT_TRUE(wait_until_stopped(holder.pid));
    ASSERT_TRUE(fs::exists(dir / "in.ass.lock"));
    age("in.ass.lock", 31);

    std::vector<StartedRun> others = run_at_once("other", 20, lock_refused());
    for (const StartedRun& other : others) expect_ending(other, 0, "");

    StartedRun witness = start("witness", lock_refused({stop_at("lstat:1:in.ass.lock")}));
    ASSERT_TRUE(wait_until_stopped(witness.pid));
    const ino_t witness_lock = number_of(dir / "in.ass.lock");
    resume(holder);
    expect_ending(holder, c.exit_code, c.location);
    if (c.witness_exit_code == 0) {
      EXPECT_EQ(number_of(dir / "in.ass.lock"), witness_lock) << "the witness's lock file is gone";
    }
    resume(witness);
    expect_ending(witness, c.witness_exit_code, c.witness_exit_code == 0 ? "" : "0000:0203");

    // The first taker, taking the lock file over by time, found the Ctrl-Z
    // that the holder was about to cut, and overwrote it.
    const bool ctrl_z = c.list.back() == '\x1a';
    expect_list(ctrl_z ? old_lines + std::string(1, '\0') + "\r\n" : old_lines,
                all_of({&holder, &witness}, others));
    expect_only_the_list();
  }
}

// Runs that hold the whole-file lock and runs refused it, on one list file:
// every run takes the lock file, so none waits on a mark or a grace.
TEST_F(LockStall, RunsWithAndWithoutTheWholeFileLockLoseNothing) {
  constexpr int rounds = 8;
  constexpr int runs_per_round = 100;
  std::vector<StartedRun> all;
  all.reserve(rounds * runs_per_round);
  for (int round = 0; round < rounds; ++round) {
    const std::size_t first = all.size();
    for (int i = 0; i < runs_per_round; ++i) {
      const std::string name = "m" + std::to_string(round) + "-" + std::to_string(i);
      all.push_back(start(name, i % 2 == 0 ? lock_refused() : std::vector<std::string>{}));
    }
    for (std::size_t i = first; i < all.size(); ++i) finish(all[i]);
  }
  for (const StartedRun& run : all) expect_ending(run, 0, "");
  expect_list("", all_of({}, all));
  expect_only_the_list();
}

// What a take-over by time leaves of a torn record of the holder it took
// the lock file from: that holder, of another host, may be a run that
// stalled and goes on, so no cut is made where it could still write; the
// torn bytes become zero bytes, closed by a line end.
const std::string blanked_part = old_lines + std::string(4, '\0') + "\r\n";

// A stale lock file of another host that 40 runs find at once is taken
// over once: its holder noted a record that a kill cut short, which the
// one run that takes it over overwrites with zero bytes and ends.
TEST_F(LockStall, ManyRunsFindingOneStaleLockFileTakeItOverOnce) {
  make_list(old_lines + "part");
  plant_lock("otherhost 4711\r\n00000000000000000015 020\r\npartial-record,x,y\r\n", 31);
  std::vector<StartedRun> runs = run_at_once("r", 40, lock_refused());
  for (const StartedRun& run : runs) expect_ending(run, 0, "");
  expect_list(blanked_part, all_of({}, runs));
  expect_only_the_list();
}

// Two kills in a row after a torn write: the run that takes over the lock
// file of a holder killed inside its write is killed in turn, before it
// moves its judge's lock over the stale one, at the move, or right after
// it, before it has looked at the list file. The next run still learns
// what the first holder left torn, whichever lock file it takes over, and
// overwrites it: without the whole-file lock no cut is safe.
TEST_F(LockStall, ATakerKilledAroundItsTakeOverHandsTheTornRecordOn) {
  struct Case {
    const char* what;
    std::string stop;
  } cases[] = {
      {"at the note in its judge's lock", "write:2:in.ass.lock*"},
      {"at the move of its judge's lock", "rename:1"},
      {"right after the move, at its first look at the list", "read:1:in.ass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    make_list(old_lines + "part");
    plant_lock("otherhost 4711\r\n00000000000000000015 020\r\npartial-record,x,y\r\n", 31);
    StartedRun taker = start("taker", lock_refused({stop_at(c.stop)}));
    ASSERT_TRUE(wait_until_stopped(taker.pid));
    kill(taker.pid, SIGKILL);
    finish(taker);
    EXPECT_EQ(read_file(dir / "in.ass"), old_lines + "part");

    StartedRun next = start("next", lock_refused());
    finish_within(next, 10);
    expect_ending(next, 0, "");
    EXPECT_EQ(read_file(dir / "in.ass"), blanked_part + next.record + "\r\n");
    expect_only_the_list();
  }
}

// A note that describes more than one record, or anything but one line
// and its CR LF, is none that anyone made: a planted or foreign lock file
// cannot make the run that takes it over cut away whole records.
TEST_F(LockStall, ANoteOfMoreThanOneRecordIsNotTrusted) {
  struct Case {
    const char* what;
    std::string note;
    std::string tail;  // after old_lines, the file ending inside the note
  } cases[] = {
      {"three records", "00000000000000000015 021\r\nb,b,b\r\nc,c,c\r\nd,d,d\r\n",
       "b,b,b\r\nc,c,c\r\nd,d"},
      {"two records", "00000000000000000015 014\r\nb,b,b\r\nc,c,c\r\n", "b,b,b\r\nc,c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    make_list(old_lines + c.tail);
    plant_lock("otherhost 4711\r\n" + c.note, 31);
    StartedRun run = start("run", lock_refused());
    finish_within(run, 10);
    expect_ending(run, 0, "");
    // Its record continues the torn line, as on any list file whose last
    // line lacks its end; no whole record goes.
    EXPECT_EQ(read_file(dir / "in.ass"), old_lines + c.tail + run.record + "\r\n");
    expect_only_the_list();
  }
}

// A judge stopped right before moving its judge's lock over the stale lock
// file: the others wait meanwhile, as a judge of this host is waited for
// while it lives, and once it goes on it takes the lock over, overwrites
// what the stale holder of another host noted and left torn, and all of
// them end with 0.
TEST_F(LockStall, AJudgeStalledAtItsTakeOverIsWaitedFor) {
  make_list(old_lines + "part");
  plant_lock("otherhost 4711\r\n00000000000000000015 020\r\npartial-record,x,y\r\n", 31);
  StartedRun judge = start("judge", lock_refused({stop_at("rename:1")}));
  ASSERT_TRUE(wait_until_stopped(judge.pid));
  // The note it takes over is in its judge's lock already.
  EXPECT_EQ(read_file(dir / "in.ass.lock.break"),
            holder_line(judge.pid) + "00000000000000000015 020\r\npartial-record,x,y\r\n");
  const ino_t judges_lock = number_of(dir / "in.ass.lock.break");
  const std::string stale = read_file(dir / "in.ass.lock");

  std::vector<StartedRun> others;
  for (int i = 0; i < 10; ++i) others.push_back(start("other" + std::to_string(i), lock_refused()));
  for (const StartedRun& other : others) wait_until_waiting(other);
  // Past two judgements of each.
  std::this_thread::sleep_for(milliseconds(700));
  for (const StartedRun& other : others) EXPECT_FALSE(has_ended(other.pid)) << other.record;
  EXPECT_EQ(read_file(dir / "in.ass"), old_lines + "part");
  EXPECT_EQ(number_of(dir / "in.ass.lock.break"), judges_lock);
  EXPECT_EQ(read_file(dir / "in.ass.lock"), stale);

  resume(judge);
  expect_ending(judge, 0, "");
  for (StartedRun& other : others) {
    finish(other);
    expect_ending(other, 0, "");
  }
  expect_list(blanked_part, all_of({&judge}, others));
  expect_only_the_list();
}

// A judge stopped right after making its judge's lock, before writing its
// holder line, while a live holder keeps the lock: the others go on once
// that holder is done, and the holder's end takes the judge's lock away,
// old by then (aged here). The judge, continued, judges a lock file that is
// gone or another's, and goes on as any run: nobody's record suffers and
// nothing stays behind.
TEST_F(LockStall, AJudgeStalledInItsJudgementDisturbsNoneOnceContinued) {
  make_list(old_lines);
  StartedRun holder = start("holder", lock_refused({stop_at("lstat:1:in.ass.lock")}));
  ASSERT_TRUE(wait_until_stopped(holder.pid));
  StartedRun judge = start("judge", lock_refused({stop_at("write:1:in.ass.lock.break")}));
  ASSERT_TRUE(wait_until_stopped(judge.pid));
  // Older than the bound by the time of the holder's lock file.
  struct stat lock {};
  ASSERT_EQ(stat((dir / "in.ass.lock").c_str(), &lock), 0);
  struct timespec dated[2] = {lock.st_mtim, lock.st_mtim};
  dated[0].tv_sec -= 35;
  dated[1].tv_sec -= 35;
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "in.ass.lock.break").c_str(), dated, 0), 0);

  std::vector<StartedRun> others;
  for (int i = 0; i < 10; ++i) others.push_back(start("other" + std::to_string(i), lock_refused()));
  for (const StartedRun& other : others) wait_until_waiting(other);
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(read_file(dir / "in.ass"), old_lines);

  resume(holder);
  expect_ending(holder, 0, "");
  for (StartedRun& other : others) {
    finish(other);
    expect_ending(other, 0, "");
  }
  EXPECT_FALSE(fs::exists(dir / "in.ass.lock.break")) << "the old judge's lock stayed";
  resume(judge);
  expect_ending(judge, 0, "");
  expect_list(old_lines, all_of({&holder, &judge}, others));
  expect_only_the_list();
}

// A symbolic link at a name that a run makes, to a file or to nowhere, is
// never followed, written through or taken away: the run stops with
// "access denied" at its open, the link's target stays as it was (or
// missing), and so does everything beside the list file.
TEST_F(LockStall, ALinkAtANameARunMakesIsNeverFollowed) {
  const fs::path victim = scratch / "victim";
  const fs::path missing = scratch / "missing";
  struct Case {
    const char* what;
    bool link_for_lock;   // else a young lock file of another host
    bool link_for_judge;  // at the judge's lock
    bool to_victim;       // else to a missing name
  } cases[] = {
      {"the lock file, to a file", true, false, true},
      {"the lock file, to nowhere", true, false, false},
      {"the judge's lock, to a file", false, true, true},
      {"the judge's lock, to nowhere", false, true, false},
      {"both, to a file", true, true, true},
      {"both, to nowhere", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    make_list(old_lines);
    write_file(victim, "victim\r\n");
    const fs::path target = c.to_victim ? victim : missing;
    if (c.link_for_lock) {
      fs::create_symlink(target, dir / "in.ass.lock");
    } else {
      write_file(dir / "in.ass.lock", "otherhost 4711\r\n");
    }
    if (c.link_for_judge) fs::create_symlink(target, dir / "in.ass.lock.break");
    struct stat victim_before {};
    ASSERT_EQ(stat(victim.c_str(), &victim_before), 0);
    const std::map<std::string, std::string> before = files_in(dir.path());

    RunOptions options;
    options.environment = lock_refused();
    expect_stop(run_corelist({"in.txt", "a", "b", "c"}, dir.path(), options), 5, "0000:0205");
    EXPECT_EQ(files_in(dir.path()), before);
    EXPECT_EQ(read_file(victim), "victim\r\n");
    struct stat victim_after {};
    ASSERT_EQ(stat(victim.c_str(), &victim_after), 0);
    EXPECT_EQ(victim_after.st_mtim.tv_sec, victim_before.st_mtim.tv_sec);
    EXPECT_EQ(victim_after.st_mtim.tv_nsec, victim_before.st_mtim.tv_nsec);
    EXPECT_FALSE(fs::exists(missing));
  }
}

// A lock file dated an hour ahead of the file system's clock, of another
// host: its holder's clock was off, or it was set so. It is stale at the
// first judgement, a quarter of a second in, not after the bound.
TEST_F(LockStall, ALockFileDatedAheadIsTakenOverAtTheFirstJudgement) {
  make_list(old_lines);
  plant_lock("otherhost 4711\r\n", -3600);
  const Clock::time_point from = Clock::now();
  std::vector<StartedRun> runs = run_at_once("r", 8, lock_refused());
  const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
  for (const StartedRun& run : runs) expect_ending(run, 0, "");
  EXPECT_LT(seconds, 5.0) << "the runs waited for the lock file dated ahead";
  expect_list(old_lines, all_of({}, runs));
  expect_only_the_list();
}

// A run killed while it judges: whatever it left, the next run ends with 0
// within a few seconds and leaves only the list file. A stale lock file of
// another host is judged; in the last case a young one, which its holder
// removes in its own time. A judge's lock without its holder line is
// another host's to a waiting run: it waits that out, the bound.
TEST_F(LockStall, AJudgeKilledInItsJudgementHoldsNoRunUp) {
  struct Case {
    const char* what;
    std::string stop;
    bool stale;
    double least_seconds;
    double most_seconds;
  } cases[] = {
      {"right after making its judge's lock, before its holder line",
       "write:1:in.ass.lock.break", true, 30.0, 34.0},
      {"at its look at the lock file", "lstat:1:in.ass.lock", true, 0.0, 3.0},
      {"at the move of its judge's lock over the stale one", "rename:1", true, 0.0, 3.0},
      {"at the removal of its judge's lock, the lock file young", "unlink:1:in.ass.lock.break",
       false, 0.0, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    make_list(old_lines);
    plant_lock("otherhost 4711\r\n", c.stale ? 31 : 0);
    StartedRun judge = start("judge", lock_refused({stop_at(c.stop)}));
    ASSERT_TRUE(wait_until_stopped(judge.pid));
    kill(judge.pid, SIGKILL);
    finish(judge);
    EXPECT_EQ(judge.exit_code, killed_by(SIGKILL));
    if (!c.stale) fs::remove(dir / "in.ass.lock");

    // Its waits on the fault layer's virtual clock: counted, not slept.
    const fs::path slept = scratch / "slept";
    fs::remove(slept);
    StartedRun next = start("next", lock_refused({"FAULT_SLEPT=" + slept.string()}));
    finish_within(next, 20);
    expect_ending(next, 0, "");
    const std::string waited = read_file(slept);
    const double seconds = waited.empty() ? 0.0 : std::stod(waited) / 1000;
    EXPECT_GE(seconds, c.least_seconds);
    EXPECT_LT(seconds, c.most_seconds);
    expect_list(old_lines, {&next});
    expect_only_the_list();
  }
}

// A run whose own clock is an hour off either way judges a young lock file
// of a live holder on another host by the file system's clock alone: it
// still waits after more than a second, and writes nothing meanwhile; once
// the lock file goes, it goes on at once.
TEST_F(LockStall, ARunWhoseClockIsOffJudgesByTheFileSystemsClock) {
  for (int shift : {3600, -3600}) {
    SCOPED_TRACE("clock shifted by " + std::to_string(shift) + " s");
    start_afresh();
    make_list(old_lines);
    plant_lock("otherhost 4711\r\n", 0);
    const ino_t lock = number_of(dir / "in.ass.lock");
    StartedRun run = start("shifted", lock_refused({"FAULT_CLOCK_SHIFT=" + std::to_string(shift)}));
    wait_until_waiting(run);
    std::this_thread::sleep_for(milliseconds(1200));
    EXPECT_FALSE(has_ended(run.pid)) << "it took the young lock file";
    EXPECT_EQ(read_file(dir / "in.ass"), old_lines);
    EXPECT_EQ(number_of(dir / "in.ass.lock"), lock);
    EXPECT_EQ(read_file(dir / "in.ass.lock"), "otherhost 4711\r\n");

    fs::remove(dir / "in.ass.lock");
    EXPECT_LT(finish_within(run, 5), 2.0);
    expect_ending(run, 0, "");
    expect_list(old_lines, {&run});
    expect_only_the_list();
  }
}

// A young lock file, and one 28 s old by the file system's clock (kept so
// old while the run waits), of a live holder on another host: still waited
// for after more than a second, with nothing written meanwhile; aged past
// the bound, it is taken over at the next judgement. Should this test stand
// still for longer than the 2 s to the bound between two agings (as under a
// busy emulator), the run may rightly take the lock: the case then says so
// and judges nothing.
TEST_F(LockStall, ALockFileWithinTheBoundIsWaitedForAndTakenOverPastIt) {
  for (int seconds : {0, 28}) {
    SCOPED_TRACE(std::to_string(seconds) + " s old");
    start_afresh();
    make_list(old_lines);
    plant_lock("otherhost 4711\r\n", seconds);
    Clock::time_point aged = Clock::now();
    StartedRun run = start("waiting", lock_refused());
    if (seconds == 0) wait_until_waiting(run);
    Clock::duration longest_gap{};
    for (const Clock::time_point from = aged; Clock::now() - from < milliseconds(1200);) {
      if (seconds > 0 && !has_ended(run.pid)) {
        longest_gap = std::max(longest_gap, Clock::now() - aged);
        age("in.ass.lock", seconds);
        aged = Clock::now();
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
    if (longest_gap > milliseconds(1500)) {
      std::cout << "the test stood still for " << std::chrono::duration<double>(longest_gap).count()
                << " s between two agings: the wait within the bound is not judged\n";
      finish(run);
      continue;
    }
    EXPECT_FALSE(has_ended(run.pid)) << "it took the lock file within the bound";
    EXPECT_EQ(read_file(dir / "in.ass"), old_lines);
    EXPECT_EQ(read_file(dir / "in.ass.lock"), "otherhost 4711\r\n");

    age("in.ass.lock", 31);
    EXPECT_LT(finish_within(run, 5), 2.0);
    expect_ending(run, 0, "");
    expect_list(old_lines, {&run});
    expect_only_the_list();
  }
}

// A run that holds both locks stalls for over a second after finding the
// end, at its record's write, while 20 runs refused the whole-file lock
// start: they wait for its lock file, however long it stalls within the
// bound, and every record of every run is there once, whole.
TEST_F(LockStall, RunsRefusedTheWholeFileLockWaitForAStalledHolderOfBoth) {
  for (int stall_ms : {1100, 1500}) {
    SCOPED_TRACE(std::to_string(stall_ms) + " ms");
    start_afresh();
    make_list(old_lines);
    StartedRun holder = start(
        "holder", {preload_entry(), "ASAN_OPTIONS=verify_asan_link_order=0", stop_at("write:1:in.ass")});
    ASSERT_TRUE(wait_until_stopped(holder.pid));
    std::vector<StartedRun> refused;
    for (int i = 0; i < 20; ++i) refused.push_back(start("refused" + std::to_string(i), lock_refused()));
    std::this_thread::sleep_for(milliseconds(stall_ms));
    EXPECT_EQ(read_file(dir / "in.ass"), old_lines) << "a run wrote while the holder stalled";
    resume(holder);
    expect_ending(holder, 0, "");
    for (StartedRun& run : refused) {
      finish(run);
      expect_ending(run, 0, "");
    }
    expect_list(old_lines, all_of({&holder}, refused));
    expect_only_the_list();
  }
}

// Another user's lock file, stale, in a directory where only a file's
// owner may remove it (sticky, as /tmp): the list file's owner's runs hold
// their judge's lock in its place and append, one after the other, rather
// than fail on it for good; the foreign file stays as it was.
TEST_F(LockStall, AnotherUsersStaleLockFileInAStickyDirectoryStopsNoRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs two other users: runs as root only";
  if (under_runner() || under_emulator()) GTEST_SKIP() << "setpriv is this machine's";
  constexpr uid_t owner = 65533;
  constexpr uid_t foreign = 65534;
  const fs::path sticky = scratch / "shared";
  fs::create_directory(sticky);
  fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::others_exec |
                                      fs::perms::group_exec);
  // A copy of the program that the owner may run.
  const fs::path program = scratch / "corelist";
  fs::copy_file(CORELIST_PATH, program);
  fs::permissions(program, fs::perms::owner_all | fs::perms::others_read |
                               fs::perms::others_exec | fs::perms::group_read |
                               fs::perms::group_exec);
  write_file(sticky / "in.txt", "x\r\n");
  write_file(sticky / "in.ass", old_lines);
  ASSERT_EQ(chown((sticky / "in.ass").c_str(), owner, owner), 0);
  write_file(sticky / "in.ass.lock", "otherhost 4711\r\n");
  ASSERT_EQ(chown((sticky / "in.ass.lock").c_str(), foreign, foreign), 0);
  ASSERT_TRUE(age_file(sticky / "in.ass.lock", 31, sticky));
  fs::remove(sticky / "now");
  const std::string uid = std::to_string(owner);
  std::string expected = old_lines;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "own" + std::to_string(i);
    const RunResult result =
        run({"setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups", program.string()},
            {"in.txt", name, "f2", "f3"}, sticky);
    SCOPED_TRACE(name);
    expect_clean_end(result);
    expected += name + ",f2,f3\r\n";
  }
  EXPECT_EQ(read_file(sticky / "in.ass"), expected);
  EXPECT_EQ(read_file(sticky / "in.ass.lock"), "otherhost 4711\r\n");
  EXPECT_EQ(names_in(sticky), (std::set<std::string>{"in.txt", "in.ass", "in.ass.lock"}));
}

}  // namespace
}  // namespace core::testing
