// A kill storm on one list file: many corelist runs append to it at once,
// long records and short ones, while SIGINT, SIGTERM and SIGKILL hit them
// at random moments: while they start, while they wait for the lock, while
// they write. Afterwards the list file must be a row of whole records and
// nothing else, and every run that ended with 0 must have its own line.
//
// Two storms. In the plain one every signal comes from here, at a random
// moment within a run's life. In the mixed one three kinds of stopped runs
// share each round: some signalled from here at a random moment, some of
// those writing to a slow disk (the fault layer pauses after each write of
// the list file, so the moments between the writes of one record are wide
// and the others queue for the lock), and some sending themselves the
// signal at a random write of the list file, through the fault layer (a
// kill there comes before the write or, as Linux takes a kill at a page
// boundary inside a write, after some of its bytes).
//
// Both storms run again with every whole-file lock refused, as on a file
// system that cannot lock: the lock file beside the list file keeps the
// records apart then. A holder killed outright leaves it behind; the others
// would wait out its 30 s, so the test ages such a file as soon as its
// holder is dead, and the next judgement of a waiting run takes it over.
//
// Each round's choices come from its own seed, printed with any failure;
// the moments are scaled to how long a run takes on this machine.
// KILL_STORM_ROUNDS sets the number of rounds of both storms, and
// KILL_STORM_SECONDS the time after which each runs no further round
// (default 8; at least ten rounds run).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/tool_run.h"
#include "fault/fault_support.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int runs_per_round = 48;
constexpr int signals[] = {SIGINT, SIGTERM, SIGKILL};

struct Storm {
  const char* name;
  int rounds;
  bool plain;  // signals from outside only, no fault layer
  bool lock_refused = false;  // every run refused the whole-file lock
  std::chrono::microseconds run_time{1000};  // how long one run takes alone
};

enum class Fate { runs_through, signalled, signalled_on_slow_disk, signals_itself };

struct Run {
  std::vector<std::string> fields;  // the three record fields
  std::string line;                 // the record line they make, without CR LF
  Fate fate = Fate::runs_through;
  int signal = 0;
  std::chrono::microseconds delay{0};  // from the run's start
  int nth_write = 0;                   // for signals_itself
  int keep = -1;                       // for signals_itself: bytes written before the signal
  pid_t pid = -1;
  int exit_code = -1;
};

// A field of `length` characters that names run `id` of round `round`.
std::string field(int round, int id, char tag, std::size_t length) {
  std::string text = std::string(1, tag) + std::to_string(round) + "-" + std::to_string(id);
  while (text.size() < length) {
    text += static_cast<char>('a' + (text.size() + static_cast<std::size_t>(id)) % 26);
  }
  return text;
}

std::vector<Run> plan_round(int round, std::mt19937& random, const Storm& storm) {
  std::vector<Run> runs(runs_per_round);
  for (int id = 0; id < runs_per_round; ++id) {
    Run& run = runs[static_cast<std::size_t>(id)];
    // Three in four records are longer than a 128-byte buffer.
    const std::size_t length = random() % 4 != 0 ? 64 : 3 + random() % 8;
    for (char tag : {'x', 'y', 'z'}) run.fields.push_back(field(round, id, tag, length));
    run.line = run.fields[0] + "," + run.fields[1] + "," + run.fields[2];
    const unsigned fate = random() % 4;
    run.fate = storm.plain ? (fate == 0 ? Fate::runs_through : Fate::signalled)
                           : static_cast<Fate>(fate);
    run.signal = signals[random() % 3];
    // Within the run's life: a run alone writes its record near the end of
    // it; on the slow disk the others queue for the lock behind it.
    const auto from = run.fate == Fate::signalled ? storm.run_time * 2 / 10
                                                  : std::chrono::microseconds(0);
    const auto span = run.fate == Fate::signalled ? storm.run_time * 12 / 10
                                                  : storm.run_time * 4 + std::chrono::milliseconds(12);
    run.delay = from + std::chrono::microseconds(random() % static_cast<unsigned>(span.count()));
    run.nth_write = 1 + static_cast<int>(random() % 2);
    // Half of the kills a run sends itself come inside its write, after
    // some of the record's bytes, as Linux takes a kill between two pages.
    if (run.signal == SIGKILL && random() % 2 == 0) {
      run.keep = 1 + static_cast<int>(random() % (run.line.size() + 1));
    }
  }
  return runs;
}

std::vector<std::string> fault_environment_of(const Run& run) {
  switch (run.fate) {
    case Fate::runs_through:
    case Fate::signalled:
      return {};
    case Fate::signalled_on_slow_disk: {
      // Watched writes that never strike, each followed by a pause.
      std::vector<std::string> environment = fault_environment({"write", "storm.ass", 0});
      environment.push_back("FAULT_PAUSE_US=3000");
      return environment;
    }
    case Fate::signals_itself:
      return fault_environment({"write", "storm.ass", run.nth_write, 0, run.keep, run.signal});
  }
  return {};
}

std::vector<std::string> environment_of(const Run& run, const Storm& storm) {
  std::vector<std::string> environment = fault_environment_of(run);
  if (!storm.lock_refused) return environment;
  if (environment.empty()) return lock_refused_environment(ENOLCK);
  environment.push_back("FAULT_LOCK_ERRNO=" + std::to_string(ENOLCK));
  return environment;
}

// Has `pid`, a child not yet waited for, ended?
bool has_ended(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t state = stat.rfind(") ");
  return state == std::string::npos || stat[state + 2] == 'Z';
}

// The process id in a lock file's first line ("host pid" CR LF; the line of
// the record its holder noted may follow); -1 when it holds none.
pid_t holder_of(const std::string& lock) {
  const std::string line = lock.substr(0, lock.find("\r\n"));
  const std::size_t blank = line.find(' ');
  if (blank == std::string::npos || line.size() == lock.size()) return -1;
  return static_cast<pid_t>(std::atol(line.c_str() + blank + 1));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2) {
    lines.push_back(text.substr(from, end - from));
  }
  return lines;
}

struct Tally {
  int runs = 0;
  int signalled = 0;
  int killed_waiting_for_lock = 0;
  int ended_by_signal = 0;
  int records = 0;
  int zeroed = 0;  // rounds in which a run overwrote what it took out with zero bytes
  int lock_files_left = 0;  // by a holder killed outright, then taken over
};

// One round: every run started at once, the signals sent on time, then the
// list file checked. False when it is broken.
bool storm_round(int round, unsigned seed, const Storm& storm, Tally& tally) {
  SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
  std::mt19937 random(seed);
  TempDir dir;
  TempDir scratch;
  write_file(dir / "storm.txt", "x\r\n");
  // Every other round the list file exists already, ending in a Ctrl-Z.
  const std::string old_line = "old,list,line";
  const bool list_exists = round % 2 == 1;
  if (list_exists) write_file(dir / "storm.ass", old_line + "\r\n\x1a");

  std::vector<Run> runs = plan_round(round, random, storm);
  // The runs start one right after the other; each signal from outside is
  // due at its moment from its own run's start, and is sent between the
  // starts or after them. A run that has ended stays a zombie until it is
  // waited for, so its id is not reused meanwhile.
  std::vector<std::pair<Clock::time_point, const Run*>> due;
  const auto send_due = [&](bool all) {
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    while (!due.empty() && (all || due.back().first <= Clock::now())) {
      std::this_thread::sleep_until(due.back().first);
      const Run* run = due.back().second;
      if (waits_for_lock(run->pid)) ++tally.killed_waiting_for_lock;
      kill(run->pid, run->signal);
      due.pop_back();
    }
  };
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    Run& run = runs[i];
    std::vector<std::string> command = tool_command("CORELIST", CORELIST_PATH);
    command.push_back("storm.txt");
    command.insert(command.end(), run.fields.begin(), run.fields.end());
    const std::string out = (scratch / ("out" + std::to_string(i))).string();
    run.pid = start_process(command, dir.path(), input, out.c_str(), out.c_str(),
                            environment_of(run, storm));
    if (run.fate == Fate::signalled || run.fate == Fate::signalled_on_slow_disk) {
      due.emplace_back(Clock::now() + run.delay, &run);
    }
    send_due(false);
  }
  close(input);
  send_due(true);

  // A lock file whose holder is dead stays; the others would wait out its
  // bound. Aged at once, it is taken over at the next judgement.
  const fs::path lock = dir / "storm.ass.lock";
  std::map<pid_t, const Run*> by_pid;
  for (const Run& run : runs) by_pid[run.pid] = &run;
  bool bad_lock_file = false;
  bool left_empty = false;
  std::set<pid_t> dead_holders;
  // A holder killed between making the file and writing its line leaves
  // it empty: that one is known by its lasting emptiness while no run that
  // lives has it open (its maker holds it open until its line is in) and a
  // run killed outright has ended.
  ino_t empty_one = 0;
  Clock::time_point empty_since;
  const auto killed_outright_ended = [&] {
    return std::any_of(runs.begin(), runs.end(), [](const Run& run) {
      return run.fate != Fate::runs_through && run.signal == SIGKILL && has_ended(run.pid);
    });
  };
  const auto open_in_a_living_run = [&](const struct stat& file) {
    for (const Run& run : runs) {
      if (has_ended(run.pid)) continue;
      std::error_code error;
      for (const auto& entry :
           fs::directory_iterator("/proc/" + std::to_string(run.pid) + "/fd", error)) {
        struct stat status {};
        if (stat(entry.path().c_str(), &status) == 0 && status.st_ino == file.st_ino &&
            status.st_dev == file.st_dev) {
          return true;
        }
      }
    }
    return false;
  };
  // Once every run has ended, an empty one is a dead holder's at once.
  // What is judged and aged is the one file opened here: a new holder's
  // lock made at the name meanwhile is never aged in its place.
  const auto age_dead_holders_lock = [&](bool all_ended) {
    const int file = open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) return;
    struct stat status {};
    std::string line;
    char bytes[256];
    ssize_t got = 0;
    (void)fstat(file, &status);
    while ((got = read(file, bytes, sizeof bytes)) > 0) line.append(bytes, static_cast<std::size_t>(got));
    const auto age = [&] { return age_file(lock, 31, scratch.path(), file); };
    if (line.empty()) {
      if (status.st_ino != empty_one) {
        empty_one = status.st_ino;
        empty_since = Clock::now();
      }
      if ((all_ended || Clock::now() - empty_since > std::chrono::milliseconds(100)) &&
          dead_holders.count(-static_cast<pid_t>(empty_one)) == 0 &&
          !open_in_a_living_run(status) && pread(file, bytes, 1, 0) == 0) {
        // Only a kill outright leaves it so; that run may not show as ended
        // yet (it has closed its files on its way out): asked at the end.
        left_empty = true;
        if (age()) dead_holders.insert(-static_cast<pid_t>(empty_one));
      }
      close(file);
      return;
    }
    // A holder that ended after its release took this file away.
    const auto still_named = [&] {
      struct stat named {};
      return stat(lock.c_str(), &named) == 0 && named.st_ino == status.st_ino &&
             named.st_dev == status.st_dev;
    };
    const pid_t holder = holder_of(line);
    if (dead_holders.count(holder) == 0 && by_pid.count(holder) != 0 && has_ended(holder) &&
        still_named()) {
      if (by_pid[holder]->signal != SIGKILL || by_pid[holder]->fate == Fate::runs_through) {
        bad_lock_file = true;  // only a kill outright leaves it behind
      }
      if (age()) dead_holders.insert(holder);
    }
    close(file);
  };
  for (bool all_ended = false; !all_ended;) {
    age_dead_holders_lock(false);
    all_ended = std::all_of(runs.begin(), runs.end(),
                            [](const Run& run) { return has_ended(run.pid); });
    if (!all_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  age_dead_holders_lock(true);
  tally.lock_files_left += static_cast<int>(dead_holders.size());

  bool whole = true;
  if (left_empty && !killed_outright_ended()) bad_lock_file = true;
  if (bad_lock_file) {
    ADD_FAILURE() << "a lock file left by a run that was not killed outright";
    whole = false;
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    Run& run = runs[i];
    run.exit_code = wait_for_exit(run.pid);
    ++tally.runs;
    if (run.fate != Fate::runs_through) ++tally.signalled;
    if (run.exit_code != 0) ++tally.ended_by_signal;
    // A run ends normally, or as its signal ends it: 255 for a break. A
    // break from outside may come before the program has taken over the
    // break at its start, and then ends it as any signal does.
    const bool as_its_signal =
        run.exit_code == (run.signal == SIGINT ? 255 : killed_by(run.signal)) ||
        (run.fate != Fate::signals_itself && run.exit_code == killed_by(run.signal));
    if (run.exit_code != 0 && (run.fate == Fate::runs_through || !as_its_signal)) {
      ADD_FAILURE() << "run " << i << " ended with " << run.exit_code;
      whole = false;
    }
    const std::string said = read_file(scratch / ("out" + std::to_string(i)));
    if (!said.empty()) {
      ADD_FAILURE() << "run " << i << " said: " << said;
      whole = false;
    }
  }

  // Zero bytes only in lines of nothing else: where the whole-file lock
  // is refused, or after a take-over by time, a run overwrites what it
  // takes out of the file (the Ctrl-Z, a torn record) with them rather
  // than cutting it off.
  const std::string raw = read_file(dir / "storm.ass");
  for (const std::string& line : lines_of(raw)) {
    if (line.find('\0') != std::string::npos && line.find_first_not_of('\0') != std::string::npos) {
      ADD_FAILURE() << "zero bytes in a line with a record";
      whole = false;
    }
  }
  write_file(dir / "storm", "");
  RunOptions tidy_options;
  if (storm.lock_refused) tidy_options.environment = lock_refused_environment(ENOLCK);
  const RunResult tidy = run_corelist({"storm"}, dir.path(), tidy_options);
  if (tidy.exit_code != 0) {
    ADD_FAILURE() << "the run after the storm ended with " << tidy.exit_code;
    whole = false;
  }
  // Nothing beside the list file, but what a run killed outright while it
  // judged a lock file left: the file it had written for the time, or the
  // lock file of taking a stale one away.
  for (const std::string& name : names_in(dir.path())) {
    if (name == "storm.txt" || name == "storm.ass" || name == "storm" || name == "now") continue;
    const std::string probe = "storm.ass.lock.tmp-";
    const pid_t pid = name.rfind(probe, 0) == 0 ? std::atoi(name.c_str() + probe.size()) : -1;
    if (by_pid.count(pid) != 0 && by_pid[pid]->signal == SIGKILL) continue;
    // And the lock file of one taking a stale one away.
    if (name == "storm.ass.lock.break" && killed_outright_ended()) continue;
    ADD_FAILURE() << "left in the directory: " << name;
    whole = false;
  }
  if (raw.find(std::string(1, '\0') + "\r\n") != std::string::npos) ++tally.zeroed;

  // The list file: whole lines, each one record of this round (or the old
  // line first), none twice, and every run that ended with 0 among them.
  const std::string list = read_file(dir / "storm.ass");
  if (!list.empty() && list.substr(list.size() - 2) != "\r\n") {
    ADD_FAILURE() << "the list file ends in a fragment: "
                  << list.substr(list.size() > 80 ? list.size() - 80 : 0);
    whole = false;
  }
  std::map<std::string, const Run*> by_line;
  for (const Run& run : runs) by_line[run.line] = &run;
  std::set<std::string> seen;
  const std::vector<std::string> lines = lines_of(list);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    if (list_exists && n == 0 && line == old_line) continue;
    if (!line.empty() && line.find_first_not_of('\0') == std::string::npos) {
      continue;  // what a run took out of the file
    }
    if (by_line.count(line) == 0) {
      ADD_FAILURE() << "line " << n + 1 << " is no record of this round: " << line;
      whole = false;
    } else if (!seen.insert(line).second) {
      ADD_FAILURE() << "line " << n + 1 << " twice: " << line;
      whole = false;
    }
  }
  if (list_exists && (lines.empty() || lines[0] != old_line)) {
    ADD_FAILURE() << "the old line is gone";
    whole = false;
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].exit_code == 0 && seen.count(runs[i].line) == 0) {
      ADD_FAILURE() << "run " << i << " ended with 0 and has no line of its own";
      whole = false;
    }
  }
  tally.records += static_cast<int>(seen.size());
  return whole;
}

// The shortest life of a few runs that nobody stops, each alone.
std::chrono::microseconds run_time(const Storm& storm) {
  TempDir dir;
  TempDir scratch;
  write_file(dir / "storm.txt", "x\r\n");
  std::vector<std::string> command = tool_command("CORELIST", CORELIST_PATH);
  command.insert(command.end(), {"storm.txt", "a", "b", "c"});
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto shortest = std::chrono::microseconds::max();
  for (int i = 0; i < 9; ++i) {
    const Clock::time_point start = Clock::now();
    wait_for_exit(start_process(command, dir.path(), input, "/dev/null", "/dev/null",
                                storm.lock_refused ? lock_refused_environment(ENOLCK)
                                                   : std::vector<std::string>{}));
    shortest = std::min(shortest, std::chrono::duration_cast<std::chrono::microseconds>(
                                      Clock::now() - start));
  }
  close(input);
  return shortest;
}

void run_storm(Storm storm) {
  if (under_runner()) GTEST_SKIP() << "signals and the fault layer are this system's own";
  if (const char* rounds = std::getenv("KILL_STORM_ROUNDS")) storm.rounds = std::atoi(rounds);
  storm.run_time = run_time(storm);
  Tally tally;
  int broken = 0;
  int first_broken = 0;
  const Clock::time_point start = Clock::now();
  // A slow build (the sanitizers make each start ten times slower) runs the
  // rounds that fit in the time given, but never fewer than ten.
  double budget = 8;
  if (const char* seconds = std::getenv("KILL_STORM_SECONDS")) budget = std::atof(seconds);
  int rounds = 0;
  for (int round = 1; round <= storm.rounds; ++round) {
    if (round > 10 && std::chrono::duration<double>(Clock::now() - start).count() > budget) break;
    ++rounds;
    const unsigned seed = (storm.plain ? 70000u : 20000u) + (storm.lock_refused ? 5000u : 0u) +
                          static_cast<unsigned>(round);
    if (!storm_round(round, seed, storm, tally)) {
      if (broken++ == 0) first_broken = round;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf(
      "%s: %d of %d rounds of %d runs in %.1f s (a run alone: %ld us); %d runs signalled, %d "
      "while waiting for the lock, %d ended by a signal, %d records written; %d rounds "
      "with a Ctrl-Z or torn record overwritten with zero bytes; %d lock files left by a holder killed "
      "outright, taken over; %d rounds broken (first: %d)\n",
      storm.name, rounds, storm.rounds, runs_per_round, seconds,
      static_cast<long>(storm.run_time.count()), tally.signalled, tally.killed_waiting_for_lock,
      tally.ended_by_signal, tally.records, tally.zeroed, tally.lock_files_left, broken,
      first_broken);
  EXPECT_EQ(broken, 0) << "rounds with a broken list file";
}

TEST(KillStorm, SignalsFromOutsideLeaveWholeRecords) {
  run_storm({"plain kill storm", 200, true});
}

TEST(KillStorm, SignalsAtWritesAndOnASlowDiskLeaveWholeRecords) {
  run_storm({"mixed kill storm", 30, false});
}

TEST(KillStorm, SignalsFromOutsideLeaveWholeRecordsUnderTheLockFile) {
  run_storm({"plain kill storm, lock refused", 200, true, true});
}

TEST(KillStorm, SignalsAtWritesAndOnASlowDiskLeaveWholeRecordsUnderTheLockFile) {
  run_storm({"mixed kill storm, lock refused", 30, false, true});
}

}  // namespace
}  // namespace core::testing
