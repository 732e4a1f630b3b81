#include "common/lock_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/memory_platform_test.h"

namespace core {
namespace {

class LockFileTest : public MemoryPlatformTest {
 protected:
  // Another run's lock file, written `age_ms` before the clock's now.
  void plant(const std::string& name, const std::string& holder, std::int64_t age_ms) {
    memory.files[name].bytes = holder;
    memory.written_at_ms[name] = memory.clock_ms - age_ms;
  }

  // The bytes of `name` in `files`, empty when there is none.
  static std::string bytes_of(const MemoryPlatform& platform, const std::string& name) {
    auto it = platform.files.find(name);
    return it == platform.files.end() ? std::string() : it->second.bytes;
  }

  LockFile lock;
};

// Another run's lock file: waited for with a pause that grows from 1 ms to
// 16 ms, judged every quarter of a second of waiting, and taken over once
// its holder is known gone from this host, once it is dated more than 30 s
// off the file system's clock either way, or once it has stayed unchanged
// through 30 s of waiting. Times are relative to the file system's clock.
int waited_ms(const MemoryPlatform& platform) {
  int waited = 0;
  for (int pause : platform.pauses_ms) waited += pause;
  return waited;
}

TEST_F(LockFileTest, ALockFileIsWaitedForUntilReleasedOrStale) {
  struct Case {
    const char* what;
    const char* holder;
    std::int64_t age_ms;  // when the wait starts; below 0: dated ahead
    int released_after;   // pauses after which its holder removes it; 0: never
    bool renewed;         // a holder that lives on makes it anew at each pause
    int least_wait_ms;
    int most_wait_ms;
    bool refreshed = false;  // ... or writes it again in place (corelock)
    std::uint64_t space = 0;  // this run's process namespace
  } cases[] = {
      {"released by its holder", "other 99\r\n", 0, 6, false, 47, 47},  // 1 + 2 + 4 + 8 + 16 + 16
      {"stale: taken over at the first judgement", "other 99\r\n", 30001, 0, false, 250, 266},
      {"29 s old: waited for until it is 30", "other 99\r\n", 29000, 0, false, 1001, 1266},
      {"young, on another host: waited out", "other 99\r\n", 0, 0, false, 30001, 30266},
      {"its holder alive for half a minute", "other 99\r\n", 0, 1880, true, 30031, 30031},
      // The same file all along, its time of writing moving on: a refresh,
      // not a silence, however long it lasts.
      {"refreshed in place for a minute", "other 99\r\n", 0, 4000, false, 63951, 63951, true},
      {"dated an hour ahead", "other 99\r\n", -3600000, 0, false, 250, 266},
      // Watched from the first judgement, a quarter of a second in.
      {"dated 20 s ahead: stale once unchanged for 30 s", "other 99\r\n", -20000, 0, false,
       30250, 30532},
      {"its holder gone from this host", "memory 4711\r\n", 0, 0, false, 250, 266},
      // A holder of this host is waited for while it runs, stopped or
      // stalled as it may be, however old its lock file: as the whole-file
      // lock waits for it.
      {"its holder alive on this host, for a minute", "memory 4712\r\n", 0, 4000, false, 63951,
       63951},
      {"its holder alive on this host, an hour old", "memory 4712\r\n", 3600000, 4000, false,
       63951, 63951},
      // Process ids of another namespace (a container of the same name)
      // tell nothing here; those of this one do.
      {"a process gone, in another namespace", "memory 4711 77\r\n", 0, 0, false, 30001, 30266,
       false, 78},
      {"a process gone, in this namespace", "memory 4711 77\r\n", 0, 0, false, 250, 266, false,
       77},
      // Of another system, or of an earlier version of the tools.
      {"a process gone, named without a namespace", "memory 4711\r\n", 0, 0, false, 30001,
       30266, false, 77},
      {"a process alive, in another namespace", "memory 4712 77\r\n", 0, 0, false, 30001, 30266,
       false, 78},
      // Cluster nodes often have names of one length.
      {"a process gone, on another host of a name as long", "memorx 4711\r\n", 0, 0, false, 30001,
       30266},
      {"left by an earlier process of this run's id", "memory 1\r\n", 0, 0, false, 250, 266},
      {"a holder line that is not one", "memory 4711x\r\n", 0, 0, false, 30001, 30266},
      // Its holder killed between making it and writing its line, or one on
      // another host whose line has not reached the file server yet.
      {"no holder line: waited out as another host's", "", 0, 0, false, 30001, 30266},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform fresh;
    use_platform(&fresh);
    fresh.live_processes.insert(4712);
    fresh.namespace_id = c.space;
    fresh.files["list.lock"].bytes = c.holder;
    fresh.written_at_ms["list.lock"] = fresh.clock_ms - c.age_ms;
    fresh.on_pause = [&fresh, &c] {
      if (c.renewed && fresh.files.count("list.lock") != 0) {
        fresh.files["list.lock"] = MemoryFile{};
        fresh.files["list.lock"].bytes = c.holder;
        fresh.written_at_ms["list.lock"] = fresh.clock_ms;
      }
      if (c.refreshed && fresh.files.count("list.lock") != 0) {
        fresh.written_at_ms["list.lock"] = fresh.clock_ms;
      }
      if (static_cast<int>(fresh.pauses_ms.size()) == c.released_after) {
        fresh.files.erase("list.lock");
      }
    };
    LockFile taken;
    ASSERT_EQ(taken.take("list", 4), 0);
    int waited = 0;
    for (std::size_t n = 0; n < fresh.pauses_ms.size(); ++n) {
      const int expected = n < 4 ? 1 << n : 16;
      EXPECT_EQ(fresh.pauses_ms[n], expected) << "pause " << n;
      waited += fresh.pauses_ms[n];
    }
    EXPECT_GE(waited, c.least_wait_ms);
    EXPECT_LE(waited, c.most_wait_ms);
    const std::string space = c.space == 0 ? "" : " " + std::to_string(c.space);
    EXPECT_EQ(fresh.files["list.lock"].bytes, "memory 1" + space + "\r\n");  // this run's now
    EXPECT_TRUE(fresh.breaks_held);
    EXPECT_EQ(taken.check(), 0);
    taken.release();
    EXPECT_EQ(fresh.files.count("list.lock"), 0u);
    EXPECT_EQ(fresh.files.count("list.lock.break"), 0u);  // the judge's lock went too
    EXPECT_EQ(fresh.open_handles(), 0);
  }
  use_platform(&memory);
}

// The check sees only the very file this run made: not one of the same
// content made in its place, and not a name that holds none.
TEST_F(LockFileTest, TheCheckKnowsTheLockByItsIdentity) {
  ASSERT_EQ(lock.take("list", 4), 0);
  EXPECT_EQ(lock.check(), 0);
  const MemoryFile own = memory.files["list.lock"];
  memory.files.erase("list.lock");
  EXPECT_EQ(lock.check(), error_lock_lost);
  memory.files["list.lock"].bytes = own.bytes;  // "memory 1", but another file
  EXPECT_EQ(lock.check(), error_lock_lost);
  // Its release leaves the other file alone.
  lock.release();
  EXPECT_EQ(memory.files["list.lock"].bytes, own.bytes);
  EXPECT_EQ(lock.check(), error_lock_lost);
}

// Two runs judge one stale lock file. The one that takes it over first
// keeps it: the other, which judged the same stale file, takes over only
// that file, never the new lock that took its place meanwhile.
TEST_F(LockFileTest, TwoJudgesOfOneStaleLockTakeItOverOnce) {
  plant("list.lock", "other 99\r\n", 40000);
  memory.before_call = [this](Call call, int) {
    // Between this judge's look and its move, the other judge (whose own
    // lock has gone) moves its lock over the stale one.
    if (call != Call::name || bytes_of(memory, "list.lock") != "other 99\r\n") return;
    memory.files.erase("list.lock");
    plant("list.lock", "other 98\r\n", 0);
  };
  int judged_new_lock = 0;
  memory.on_pause = [&] {
    if (bytes_of(memory, "list.lock") == "other 98\r\n") {
      // Held a moment, then released by its holder.
      if (++judged_new_lock == 300) memory.files.erase("list.lock");
    }
  };
  ASSERT_EQ(lock.take("list", 4), 0);
  EXPECT_EQ(judged_new_lock, 300);  // waited for the other run's lock until its release
  EXPECT_EQ(memory.files["list.lock"].bytes, "memory 1\r\n");
  lock.release();
}

// The judged lock's holder is gone and its file removed; a new holder's
// lock file, made at once, is given the old one's number and time (file
// systems reuse numbers, and times are coarse). The new lock is not taken:
// its line is another holder's.
TEST_F(LockFileTest, ANewLockFileWithTheJudgedOnesNumberIsNotTakenOver) {
  plant("list.lock", "memory 4711\r\n", 0);  // its holder is gone from this host
  bool replaced = false;
  memory.before_call = [&](Call call, int) {
    if (call != Call::name || replaced || memory.files.count("list.lock.break") == 0) return;
    replaced = true;
    const std::uint64_t number = memory.files["list.lock"].number;
    memory.files["list.lock"] = MemoryFile{};
    memory.files["list.lock"].bytes = "memory 4712\r\n";
    memory.files["list.lock"].number = number;
  };
  memory.live_processes.insert(4712);
  int paused = 0;
  memory.on_pause = [&] {
    if (replaced && ++paused == 20) memory.files.erase("list.lock");  // released
  };
  ASSERT_EQ(lock.take("list", 4), 0);
  EXPECT_TRUE(replaced);
  EXPECT_GE(paused, 20) << "the new holder's lock was taken over";
  EXPECT_EQ(memory.files["list.lock"].bytes, "memory 1\r\n");
  lock.release();
}

// A judge stalled in its judgement long enough for its judge's lock to be
// taken away, and another judge's made in its place, moves nothing over the
// stale lock: it would move the other's. It waits on, and takes the lock
// once that other run is done with it.
TEST_F(LockFileTest, AJudgeWhoseJudgesLockWasTakenMovesNone) {
  plant("list.lock", "other 99\r\n", 40000);
  bool replaced = false;
  memory.before_call = [&](Call call, int) {
    if (call == Call::rename) {
      EXPECT_NE(bytes_of(memory, "list.lock.break"), "other 98\r\n") << "moved the other's";
    }
    if (call != Call::look || replaced || memory.files.count("list.lock.break") == 0) return;
    replaced = true;
    memory.files.erase("list.lock.break");
    plant("list.lock.break", "other 98\r\n", 0);
  };
  int paused = 0;
  memory.on_pause = [&] {
    // The other judge takes the stale lock over, and is done a moment later.
    if (!replaced) return;
    if (++paused == 1) {
      memory.files["list.lock"] = memory.files["list.lock.break"];
      memory.written_at_ms["list.lock"] = memory.written_at_ms["list.lock.break"];
      memory.files.erase("list.lock.break");
    }
    if (paused == 50) memory.files.erase("list.lock");
  };
  ASSERT_EQ(lock.take("list", 4), 0);
  EXPECT_TRUE(replaced);
  EXPECT_GE(paused, 50);
  EXPECT_EQ(memory.files["list.lock"].bytes, "memory 1\r\n");
  lock.release();
  EXPECT_EQ(memory.files.size(), 0u);
}

// Where the system cannot put a file in the place of one still open (a
// stalled holder keeps its lock file open), the stale lock is waited for
// until its holder lets it go; the judge's lock goes each time.
TEST_F(LockFileTest, AStaleLockThatCannotBeReplacedIsWaitedFor) {
  plant("list.lock", "other 99\r\n", 40000);
  for (int nth = 1; nth <= 10; ++nth) memory.fail(Call::rename, nth, error_file_exists);
  memory.on_pause = [this] {
    EXPECT_EQ(memory.files.count("list.lock.break"), 0u);
    if (waited_ms(memory) > 1000) memory.files.erase("list.lock");
  };
  ASSERT_EQ(lock.take("list", 4), 0);
  EXPECT_GT(waited_ms(memory), 1000);
  EXPECT_EQ(memory.files["list.lock"].bytes, "memory 1\r\n");
  lock.release();
  EXPECT_EQ(memory.files.size(), 0u);
}

// Another user's stale lock file where only its owner may remove it (a
// sticky directory refuses the move over it): the run holds its judge's
// lock in its place, for as long as that file stands, and leaves it be.
// A lock file of this run's own user that cannot be replaced so is no such
// case: the run stops with the refusal.
TEST_F(LockFileTest, AnotherUsersStaleLockThatCannotBeReplacedIsHeldInTheJudgesPlace) {
  memory.this_user = 1000;
  plant("list.lock", "other 99\r\n", 40000);
  memory.files["list.lock"].owner = 1001;
  memory.fail(Call::rename, 1, error_access_denied);
  ASSERT_EQ(lock.take("list", 4), 0);
  EXPECT_TRUE(lock.took_over_by_time());
  EXPECT_EQ(memory.files["list.lock"].bytes, "other 99\r\n");
  EXPECT_EQ(memory.files["list.lock.break"].bytes, "memory 1\r\n");
  EXPECT_EQ(lock.check(), 0);
  // Another run waits for it as for any live judge.
  lock.release();
  EXPECT_EQ(memory.files.count("list.lock.break"), 0u);
  EXPECT_EQ(memory.files["list.lock"].bytes, "other 99\r\n");

  // Once the file it stood in for is gone, the lock is lost.
  memory.fail(Call::rename, 2, error_access_denied);
  ASSERT_EQ(lock.take("list", 4), 0);
  memory.files.erase("list.lock");
  EXPECT_EQ(lock.check(), error_lock_lost);
  lock.release();
  EXPECT_EQ(memory.files.count("list.lock.break"), 0u);

  MemoryPlatform own;
  use_platform(&own);
  own.this_user = 1000;
  own.files["list.lock"].bytes = "other 99\r\n";
  own.files["list.lock"].owner = 1000;
  own.written_at_ms["list.lock"] = own.clock_ms - 40000;
  own.fail(Call::rename, 1, error_access_denied);
  LockFile refused;
  EXPECT_EQ(refused.take("list", 4), error_access_denied);
  EXPECT_EQ(own.files.count("list.lock.break"), 0u);
  use_platform(&memory);
}

// A note is trusted only from a lock file that this run's user or the
// shared file's owner made: another user's planted lock file cannot make
// the run cut whole records.
TEST_F(LockFileTest, ANoteIsTrustedOnlyFromThisUserOrTheFilesOwner) {
  struct Case {
    const char* what;
    std::uint32_t lock_owner;
    bool trusted;
  } cases[] = {
      {"this run's user", 1000, true},
      {"the shared file's owner", 1002, true},
      {"another user", 1001, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform fresh;
    use_platform(&fresh);
    fresh.this_user = 1000;
    fresh.files["list"].owner = 1002;
    fresh.files["list.lock"].bytes = "memory 4711\r\n00000000000000000003 006\r\nbc,d\r\n";
    fresh.files["list.lock"].owner = c.lock_owner;
    LockFile taken;
    ASSERT_EQ(taken.take("list", 4), 0);
    std::int64_t at = 0;
    const char* record = nullptr;
    int size = 0;
    EXPECT_EQ(taken.left_write(&at, &record, &size), c.trusted);
    taken.release();
  }
  use_platform(&memory);
}

// The judge's lock: one left by a judge that died on this host is taken
// away at once; one whose judge lives, once it has stayed unchanged for the
// bound; a new one of the same name is never taken for the stale one. The
// holder, when done, takes away one left by a dead judge.
TEST_F(LockFileTest, AJudgesLockIsJudgedAsTheLockIs) {
  struct Case {
    const char* what;
    const char* judge;
    int least_wait_ms;
    int most_wait_ms;
    int dies_after = 0;  // pauses; 0: lives on
  } cases[] = {
      {"its judge gone from this host", "memory 4711\r\n", 250, 516},
      // A judge of this host is waited for while it lives, however long
      // it stalls.
      {"its judge alive, stalled for 46 s", "memory 4712\r\n", 46351, 46900, 2900},
      // Watched from the first judgement; the lock is judged at the next.
      {"its judge on another host", "other 7\r\n", 30250, 30800},
      {"no holder line: waited out as another host's", "", 30250, 30800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform fresh;
    use_platform(&fresh);
    fresh.live_processes.insert(4712);
    fresh.on_pause = [&fresh, &c] {
      if (static_cast<int>(fresh.pauses_ms.size()) == c.dies_after) fresh.live_processes.clear();
    };
    fresh.files["list.lock"].bytes = "other 99\r\n";
    fresh.written_at_ms["list.lock"] = fresh.clock_ms - 40000;
    fresh.files["list.lock.break"].bytes = c.judge;
    LockFile taken;
    ASSERT_EQ(taken.take("list", 4), 0);
    const int waited = waited_ms(fresh);
    EXPECT_GE(waited, c.least_wait_ms);
    EXPECT_LE(waited, c.most_wait_ms);
    EXPECT_EQ(fresh.files.count("list.lock.break"), 0u);
    taken.release();
    EXPECT_EQ(fresh.files.size(), 0u);
  }
  use_platform(&memory);

  // Left by a judge killed while this run held its lock.
  ASSERT_EQ(lock.take("list", 4), 0);
  plant("list.lock.break", "memory 4711\r\n", 0);
  lock.release();
  EXPECT_EQ(memory.files.size(), 0u);
  // A live judge's stays.
  memory.live_processes.insert(4712);
  ASSERT_EQ(lock.take("list", 4), 0);
  plant("list.lock.break", "memory 4712\r\n", 0);
  lock.release();
  EXPECT_EQ(memory.files.count("list.lock.break"), 1u);
}

// Nothing but a regular file is judged: a link, a directory or a device at
// the lock's name or its judge's stops the run with 5, and nothing is
// removed or written through it.
TEST_F(LockFileTest, WhatNoRunMakesStopsTheRun) {
  for (const char* name : {"list.lock", "list.lock.break"}) {
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(std::string(name) + " kind " + std::to_string(kind));
      MemoryPlatform fresh;
      use_platform(&fresh);
      fresh.files["target"].bytes = "t";
      fresh.files["list.lock"].bytes = "other 99\r\n";  // live, young
      MemoryFile& planted = fresh.files[name];
      planted = MemoryFile{};
      if (kind == 0) planted.link_to = "target";
      if (kind == 1) planted.is_directory = true;
      if (kind == 2) planted.is_device = true;
      const std::size_t files = fresh.files.size();
      LockFile taken;
      EXPECT_EQ(taken.take("list", 4), error_access_denied);
      EXPECT_FALSE(taken.is_held());
      EXPECT_FALSE(fresh.breaks_held);
      EXPECT_EQ(fresh.files.size(), files);
      EXPECT_EQ(fresh.files["target"].bytes, "t");
      EXPECT_LE(waited_ms(fresh), 266) << "waits only until its first judgement";
    }
  }
  use_platform(&memory);
}

}  // namespace
}  // namespace core
