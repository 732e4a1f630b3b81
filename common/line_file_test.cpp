#include "common/line_file.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/memory_platform_test.h"
#include "testing/text.h"

namespace core {
namespace {

class LineFileTest : public MemoryPlatformTest {
 protected:
  void open_for_reading(const std::string& bytes) {
    memory.files["in"].bytes = bytes;
    file.set_name("in");
    file.open_read();
    ASSERT_EQ(io_status(), 0);
  }

  std::string next_line(int capacity = 255) {
    LineText line;
    file.read_line(line.chars, line.length, capacity);
    return as_string(line);
  }

  std::vector<std::string> lines(const std::string& bytes, int count) {
    open_for_reading(bytes);
    std::vector<std::string> read;
    for (int i = 0; i < count; ++i) read.push_back(next_line());
    return read;
  }

  std::string appended(const std::string& before, const std::string& text) {
    memory.files["out"].bytes = before;
    file.set_name("out");
    file.open_append();
    EXPECT_EQ(io_status(), 0);
    file.write_text(text);
    file.close();
    EXPECT_EQ(io_status(), 0);
    return memory.files["out"].bytes;
  }

  LineFile file;
};

using Lines = std::vector<std::string>;

TEST_F(LineFileTest, ReadsLinesByTheirLineEnds) {
  struct Case {
    std::string bytes;
    Lines expected;
  } cases[] = {
      {"", {"", ""}},
      {"abc", {"abc", ""}},
      {"a\r\nb\r\n", {"a", "b", ""}},
      {"a\nb\nc", {"a\nb\nc", ""}},            // LF alone is an ordinary character
      {"a\rb\r\rc", {"a", "b", "", "c"}},      // CR alone ends a line
      {"a\r\n\nb", {"a", "\nb"}},               // only one LF goes with the CR
      {"ab\x1a" "cd\r\nef", {"ab", "", ""}},   // Ctrl-Z ends the readable text for good
      {"a\r\x1a\r\nb", {"a", "", ""}},
      {"\r\nsecond", {"", "second"}},
      {std::string("x\0y\ty", 5) + "\r\n", {std::string("x\0y\ty", 5), ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lines(c.bytes, static_cast<int>(c.expected.size())), c.expected) << c.bytes;
    file.close();
    EXPECT_EQ(io_status(), 0);
  }
}

TEST_F(LineFileTest, LongLinesKeepTheCapacityAndSkipTheRest) {
  const std::string first(300, 'a');
  EXPECT_EQ(lines(first + "\r\nsecond\r\n", 2), (Lines{first.substr(0, 255), "second"}));
  open_for_reading("abcdef\r\nxy");
  EXPECT_EQ(next_line(3), "abc");
  EXPECT_EQ(next_line(3), "xy");
}

TEST_F(LineFileTest, LineEndsAcrossRefills) {
  // CR as byte 128 of the first buffer, LF as the first byte of the next.
  const std::string first(127, 'a');
  EXPECT_EQ(lines(first + "\r\nnext", 2), (Lines{first, "next"}));
  // A line of exactly the capacity whose CR comes with the next refill.
  const std::string full(255, 'b');
  EXPECT_EQ(lines(full + "\r\nnext", 2), (Lines{full, "next"}));
  EXPECT_EQ(memory.write_sizes.size(), 0u);
}

// A read that fails leaves the line with what was taken before it; while
// the number is set, later reads yield nothing.
TEST_F(LineFileTest, AFailedReadKeepsWhatWasTakenAndSetsTheNumber) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"inside the line", std::string(200, 'x') + "\r\n"},
      {"looking for the line end", std::string(128, 'x') + "\r\n"},
  };
  for (const Case& c : cases) {
    MemoryPlatform fresh;
    use_platform(&fresh);
    fresh.files["in"].bytes = c.bytes;
    LineFile in;
    in.set_name("in");
    in.open_read();
    ASSERT_EQ(io_status(), 0);
    fresh.fail(Call::read, 2, 161);
    LineText line;
    in.read_line(line);
    EXPECT_EQ(as_string(line), std::string(128, 'x')) << c.what;
    EXPECT_EQ(io_error, 161) << c.what;
    in.read_line(line);
    EXPECT_EQ(as_string(line), "") << c.what;
    EXPECT_EQ(io_status(), 161) << c.what;
    EXPECT_EQ(io_status(), 0) << c.what;
  }
  use_platform(&memory);
}

TEST_F(LineFileTest, ReadingAFileNotOpenForReadingIs104) {
  file.set_name("out");
  file.create();
  ASSERT_EQ(io_status(), 0);
  EXPECT_EQ(next_line(), "");
  EXPECT_EQ(io_status(), error_not_open_for_reading);
  LineFile closed;
  closed.set_name("x");
  EXPECT_EQ(std::string(), [&] {
    LineText line;
    closed.read_line(line);
    return as_string(line);
  }());
  EXPECT_EQ(io_status(), error_not_open_for_reading);
}

TEST_F(LineFileTest, OpenFailuresLeaveTheFileClosed) {
  file.set_name("missing");
  file.open_read();
  EXPECT_EQ(io_status(), 2);
  file.close();  // closed: there is nothing to close
  EXPECT_EQ(io_status(), error_not_open);
  file.open_append();
  EXPECT_EQ(io_status(), 2);
  EXPECT_EQ(memory.files.count("missing"), 0u);
  file.set_name("nodir/missing");
  file.open_read();
  EXPECT_EQ(io_status(), 3);

  LineFile never_named;
  never_named.open_read();
  EXPECT_EQ(io_status(), error_never_named);
  never_named.create();
  EXPECT_EQ(io_status(), error_never_named);
  never_named.close();
  EXPECT_EQ(io_status(), error_not_open);
}

TEST_F(LineFileTest, CreateEmptiesAnExistingFileButNotARefusedOne) {
  memory.files["out"].bytes = "old";
  file.set_name("out");
  file.create();
  EXPECT_EQ(io_status(), 0);
  EXPECT_EQ(memory.files["out"].bytes, "");
  file.close();

  memory.files["locked"].bytes = "old";
  memory.files["locked"].refuses_open = true;
  file.set_name("locked");
  file.create();
  EXPECT_EQ(io_status(), 5);
  EXPECT_EQ(memory.files["locked"].bytes, "old");
  file.write_text("x");
  EXPECT_EQ(io_status(), error_not_open_for_writing);
  file.end_line();
  EXPECT_EQ(io_status(), error_not_open_for_writing);
  file.close();
  EXPECT_EQ(io_status(), error_not_open);
}

TEST_F(LineFileTest, WritesLinesWithCrLfInWholeBuffers) {
  file.set_name("out");
  file.create();
  file.write_text(std::string(100, 'a'));
  file.write_char(',');
  file.write_text(std::string(27, 'b'));
  // The 128th byte sends the buffer to the system at once.
  EXPECT_EQ(memory.write_sizes, std::vector<std::uint32_t>{128});
  file.end_line();
  file.write_text("c");
  file.end_line();
  EXPECT_EQ(memory.write_sizes.size(), 1u);
  file.close();
  EXPECT_EQ(io_status(), 0);
  EXPECT_EQ(memory.write_sizes, (std::vector<std::uint32_t>{128, 5}));
  EXPECT_EQ(memory.files["out"].bytes,
            std::string(100, 'a') + "," + std::string(27, 'b') + "\r\nc\r\n");
  EXPECT_EQ(memory.open_handles(), 0);
}

TEST_F(LineFileTest, AShortWriteToADiskFileIs101) {
  file.set_name("out");
  file.create();
  memory.fail(Call::write, 1, 0, 1);
  file.write_text("abc");
  file.close();
  EXPECT_EQ(io_status(), error_medium_full);
  EXPECT_EQ(memory.files["out"].bytes, "a");

  file.create();
  memory.fail(Call::write, 2, 0, 100);
  file.write_text(std::string(128, 'x'));
  EXPECT_EQ(io_status(), error_medium_full);
  EXPECT_EQ(memory.files["out"].bytes, std::string(100, 'x'));
  // The file stays open: what follows is written.
  file.write_text("y");
  file.close();
  EXPECT_EQ(io_status(), 0);
  EXPECT_EQ(memory.files["out"].bytes, std::string(100, 'x') + "y");
}

TEST_F(LineFileTest, AFailedWriteOutStillCopiesTheRest) {
  file.set_name("out");
  file.create();
  memory.fail(Call::write, 1, 160);
  file.write_text(std::string(128, 'a') + std::string(128, 'b') + "cd");
  EXPECT_EQ(io_error, 160);
  EXPECT_EQ(memory.files["out"].bytes, std::string(128, 'b'));
  // Further writes do nothing while the number is set; close still writes
  // out what is buffered and releases the handle.
  file.write_text("ignored");
  file.close();
  EXPECT_EQ(io_status(), 160);
  EXPECT_EQ(memory.files["out"].bytes, std::string(128, 'b') + "cd");
  EXPECT_EQ(memory.open_handles(), 0);
  file.close();
  EXPECT_EQ(io_status(), error_not_open);
}

TEST_F(LineFileTest, TheLastFailureOfAWriteOutWins) {
  file.set_name("out");
  file.create();
  memory.fail(Call::write, 1, 160);
  memory.fail(Call::write, 2, 0, 3);
  file.write_text(std::string(256, 'a'));
  EXPECT_EQ(io_status(), error_medium_full);
}

TEST_F(LineFileTest, ADeviceGetsEachLineAtOnceAndShortWritesAreNoFailure) {
  memory.files["con"].is_device = true;
  file.set_name("con");
  file.create();
  ASSERT_EQ(io_status(), 0);
  memory.fail(Call::write, 1, 0, 1);
  file.write_text("ab");
  EXPECT_TRUE(memory.write_sizes.empty());
  file.end_line();
  file.write_text("cd");
  file.end_line();
  EXPECT_EQ(memory.write_sizes, (std::vector<std::uint32_t>{4, 4}));
  file.close();
  EXPECT_EQ(io_status(), 0);
  EXPECT_EQ(memory.write_sizes.size(), 2u);  // nothing left to write at close
}

TEST_F(LineFileTest, CloseFailuresAndClosingTwice) {
  file.set_name("out");
  file.create();
  file.write_text("kept");
  memory.fail(Call::close, 1, 162);
  file.close();
  EXPECT_EQ(io_status(), 162);
  EXPECT_EQ(memory.files["out"].bytes, "kept");
  file.close();
  EXPECT_EQ(io_status(), error_not_open);
}

TEST_F(LineFileTest, OpeningAnOpenFileClosesItFirst) {
  file.set_name("out");
  file.create();
  file.write_text("first");
  file.open_append();
  EXPECT_EQ(io_status(), 0);
  file.write_text(" second");
  file.close();
  EXPECT_EQ(memory.files["out"].bytes, "first second");
  EXPECT_EQ(memory.open_handles(), 0);
}

TEST_F(LineFileTest, AnEmptyNameIsTheStandardHandles) {
  memory.standard_input_bytes = "typed\r\nrest";
  file.set_name("");
  file.open_read();
  EXPECT_EQ(io_status(), 0);
  EXPECT_EQ(next_line(), "typed");
  file.close();
  EXPECT_EQ(io_status(), 0);
  file.create();
  file.write_text("shown");
  file.end_line();  // standard output is a device here: written at once
  EXPECT_EQ(memory.standard_output_bytes, "shown\r\n");
  file.close();
  EXPECT_EQ(io_status(), 0);
}

TEST_F(LineFileTest, SetNameStopsAtNulAnd79Characters) {
  const std::string long_name(100, 'n');
  memory.files[long_name.substr(0, 79)].bytes = "long";
  file.set_name(long_name);
  file.open_read();
  EXPECT_EQ(io_status(), 0);
  EXPECT_EQ(next_line(), "long");
  memory.files["ab"].bytes = "nul";
  file.set_name(std::string("ab\0cd", 5));
  file.open_read();
  EXPECT_EQ(io_status(), 0);
  EXPECT_EQ(next_line(), "nul");
}

TEST_F(LineFileTest, AppendCutsAtTheFirstCtrlZOfTheLast128Bytes) {
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      {"", "+"},
      {"no ctrl z\r\n", "no ctrl z\r\n+"},
      {"ab\x1a" "cdefghi", "ab+"},
      {"\x1a" + std::string(299, 'x'), "\x1a" + std::string(299, 'x') + "+"},
      {std::string(200, 'y') + "\x1a\x1a" + std::string(10, 'z'), std::string(200, 'y') + "+"},
      {std::string(200, 'y') + "\x1a", std::string(200, 'y') + "+"},
      // exactly at the first of the last 128 bytes, and just before them
      {std::string(72, 'p') + "\x1a" + std::string(127, 'q'), std::string(72, 'p') + "+"},
      {std::string(71, 'p') + "\x1a" + std::string(128, 'q'),
       std::string(71, 'p') + "\x1a" + std::string(128, 'q') + "+"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(appended(c.before, "+"), c.after) << c.before.size();
  }
}

TEST_F(LineFileTest, AppendFailuresInTheCutAreNotReported) {
  // The length is known (first seek); then each later step fails in turn.
  const std::pair<Call, int> failures[] = {
      {Call::seek, 2}, {Call::seek, 3}, {Call::read, 1}, {Call::cut, 1}};
  for (auto [call, nth] : failures) {
    MemoryPlatform fresh;
    use_platform(&fresh);
    fresh.files["out"].bytes = "ab\x1a" "cd";
    fresh.fail(call, nth, 162);
    LineFile list;
    list.set_name("out");
    list.open_append();
    EXPECT_EQ(io_status(), 0);
    list.write_text("+");
    list.close();
    EXPECT_EQ(io_status(), 0);
    // Either cut or left whole; never a byte of the old text overwritten.
    const std::string& bytes = fresh.files["out"].bytes;
    EXPECT_TRUE(bytes == "ab+" || bytes == "ab\x1a" "cd+") << static_cast<int>(call) << bytes;
  }
  use_platform(&memory);
}

TEST_F(LineFileTest, AnAppendThatCannotFindTheEndFails) {
  // Writing from the start would overwrite what the file holds.
  memory.files["out"].bytes = "records\r\n";
  memory.fail(Call::seek, 1, 162);
  file.set_name("out");
  file.open_append();
  EXPECT_EQ(io_status(), 162);
  EXPECT_EQ(memory.open_handles(), 0);
  file.write_text("x");
  EXPECT_EQ(io_status(), error_not_open_for_writing);
  EXPECT_EQ(memory.files["out"].bytes, "records\r\n");
}

TEST_F(LineFileTest, AppendToADeviceMakesNoCut) {
  memory.files["prn"].bytes = "ab\x1a";
  memory.files["prn"].is_device = true;
  file.set_name("prn");
  file.open_append();
  EXPECT_EQ(io_status(), 0);
  file.close();
  EXPECT_EQ(memory.files["prn"].bytes, "ab\x1a");
}

TEST_F(LineFileTest, ASharedAppendLocksAndNeverEmptiesAFile) {
  file.set_name("list");
  file.open_shared_append();  // missing: made
  EXPECT_EQ(io_status(), 0);
  file.write_text("one");
  file.close();
  EXPECT_EQ(memory.lock_count, 1);

  memory.files["list"].bytes += "\x1a";
  file.open_shared_append();  // now there: appended to, after the usual cut
  EXPECT_EQ(io_status(), 0);
  file.write_text(",two");
  file.close();
  EXPECT_EQ(memory.files["list"].bytes, "one,two");
  EXPECT_EQ(memory.lock_count, 2);

  memory.files["list"].refuses_open = true;
  file.open_shared_append();
  EXPECT_EQ(io_status(), error_access_denied);
  EXPECT_EQ(memory.files["list"].bytes, "one,two");
  file.write_text("x");
  EXPECT_EQ(io_status(), error_not_open_for_writing);
}

// Every run takes the lock file beside the list file and then the
// whole-file lock, whatever the file system: the lock file stands before
// the list file is opened, holds who holds it, and goes after the close.
// A refused whole-file lock leaves the lock file alone to keep runs apart.
TEST_F(LineFileTest, BothLocksAreTakenOnEveryFile) {
  // The Ctrl-Z is cut off only under both locks on a local disk: elsewhere
  // a run that stalls past the bound may lose the lock file to another,
  // and a cut after that would take the other's record. It is overwritten
  // with a zero byte there, and a line end closes it.
  const std::string zeroed = std::string("a\r\n\0\r\n", 6) + "b\r\n";
  struct Case {
    const char* what;
    bool refused;
    bool shared;  // a network file system
    int locks;    // whole-file locks had
    std::string expected;
  } cases[] = {
      {"a local file, the lock works", false, false, 1, "a\r\nb\r\n"},
      {"a local file, the lock refused", true, false, 0, zeroed},
      {"a network file system", false, true, 1, zeroed},
      {"a network file system without its lock service", true, true, 0, zeroed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform fresh;
    use_platform(&fresh);
    fresh.files["list"].bytes = "a\r\n\x1a";
    fresh.files["list"].on_shared_file_system = c.shared;
    if (c.refused) fresh.fail(Call::lock, 1, 37);  // ENOLCK
    bool lock_file_first = true;
    fresh.before_call = [&](Call call, int) {
      if (call == Call::open && fresh.files.count("list.lock") == 0) lock_file_first = false;
    };
    LineFile list;
    list.set_name("list");
    list.open_shared_append();
    ASSERT_EQ(io_status(), 0);
    EXPECT_FALSE(list.lacks_lock());
    EXPECT_TRUE(lock_file_first) << "the list file was opened before the lock file stood";
    EXPECT_EQ(fresh.files["list.lock"].bytes, "memory 1\r\n");
    EXPECT_TRUE(fresh.breaks_held);
    list.write_whole_line("b");
    list.close();
    EXPECT_EQ(io_status(), 0);
    EXPECT_EQ(fresh.files["list"].bytes, c.expected);
    EXPECT_EQ(fresh.lock_count, c.locks);
    EXPECT_TRUE(fresh.pauses_ms.empty()) << "a run that nobody holds back waited";
    EXPECT_EQ(fresh.files.count("list.lock"), 0u);
    EXPECT_FALSE(fresh.breaks_held);
    EXPECT_EQ(fresh.open_handles(), 0);
  }
  use_platform(&memory);
}

// The holder line names the namespace of the holder's process ids where
// the system tells one, so that a container of the same host name does
// not take a live holder of another for gone.
TEST_F(LineFileTest, TheHolderLineNamesTheProcessNamespace) {
  memory.namespace_id = 4026531836;
  file.set_name("list");
  std::string held;
  memory.before_call = [&](Call call, int) {
    if (call == Call::open && held.empty()) held = memory.files["list.lock"].bytes;
  };
  file.open_shared_append();
  file.close();
  EXPECT_EQ(io_status(), 0);
  EXPECT_EQ(held, "memory 1 4026531836\r\n");
}

// A command that rewrites the list file under corelock (sed -i) moves a
// new file into its name while a run waits for the whole-file lock of the
// old one: the run opens the name again and appends to the new file, never
// to the one on its way out. A name that keeps changing is a lost lock.
TEST_F(LineFileTest, ARunThatWaitedForAFileMovedAwayAppendsToTheNewOne) {
  struct Case {
    const char* what;
    int moves;  // while the run waits for the whole-file lock
    std::string expected;
    ErrorNumber error;
  } cases[] = {
      {"moved once", 1, "rewritten\r\nb\r\n", 0},
      {"moved at every look", 100, "rewritten\r\n", error_lock_lost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform fresh;
    use_platform(&fresh);
    fresh.files["list"].bytes = "a\r\n";
    int moved = 0;
    fresh.before_call = [&](Call call, int) {
      if (call != Call::lock || moved == c.moves) return;
      ++moved;
      fresh.files["new"].bytes = "rewritten\r\n";
      ASSERT_EQ(fresh.move_over("new", "list"), 0);
    };
    LineFile list;
    list.set_name("list");
    list.open_shared_append();
    EXPECT_EQ(io_status(), c.error);
    EXPECT_EQ(list.lacks_lock(), c.error != 0);
    list.write_whole_line("b");
    list.close();
    (void)io_status();
    EXPECT_EQ(fresh.files["list"].bytes, c.expected);
    EXPECT_EQ(fresh.files.count("list.lock"), 0u);
    EXPECT_EQ(fresh.open_handles(), 0);
  }
  use_platform(&memory);
}

// Without the lock file: the open fails with the lock file's error, the
// file is as it was, nothing stays beside it and the break keys work
// again. A break while the run waits for the lock file ends it as a break.
TEST_F(LineFileTest, WithoutTheLockFileNothingIsWritten) {
  struct Case {
    const char* what;
    const char* in_its_place;  // of the lock file, or its judge's lock
    ErrorNumber create_error;  // of the lock file; 0: made, but held by another
    ErrorNumber expected;
  } cases[] = {
      {"the directory refuses it", nullptr, error_access_denied, error_access_denied},
      {"the disk is full", nullptr, error_medium_full, error_medium_full},
      {"a directory in its place", "list.lock", 0, error_access_denied},
      {"a link in its place", "list.lock", 0, error_access_denied},
      {"a directory in the judge's place", "list.lock.break", 0, error_access_denied},
      {"a link in the judge's place", "list.lock.break", 0, error_access_denied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform fresh;
    use_platform(&fresh);
    fresh.files["list"].bytes = "a\r\n\x1a";
    fresh.files["victim"].bytes = "v\r\n";
    if (c.create_error != 0) fresh.fail(Call::create_new, 1, c.create_error);
    if (c.in_its_place != nullptr) {
      MemoryFile& planted = fresh.files[c.in_its_place];
      if (std::string(c.what).find("link") != std::string::npos) {
        planted.link_to = "victim";
      } else {
        planted.is_directory = true;
      }
      // A live holder's lock beside a planted judge's lock.
      if (std::string(c.in_its_place) != "list.lock") fresh.files["list.lock"].bytes = "x 9\r\n";
    }
    const std::map<std::string, MemoryFile> before = fresh.files;
    LineFile list;
    list.set_name("list");
    list.open_shared_append();
    EXPECT_EQ(io_status(), c.expected);
    EXPECT_TRUE(list.lacks_lock());
    EXPECT_EQ(fresh.files.size(), before.size());
    EXPECT_EQ(fresh.files["list"].bytes, "a\r\n\x1a");
    EXPECT_EQ(fresh.files["victim"].bytes, "v\r\n");
    EXPECT_FALSE(fresh.breaks_held);
    EXPECT_EQ(fresh.open_handles(), 0);
    list.write_whole_line("b");
    EXPECT_EQ(io_status(), error_not_open_for_writing);
  }
  use_platform(&memory);

  memory.files["list"].bytes = "a\r\n";
  memory.files["list.lock"].bytes = "other 99\r\n";
  memory.written_at_ms["list.lock"] = memory.clock_ms;
  memory.on_pause = [this] { memory.break_waiting = true; };
  file.set_name("list");
  try {
    file.open_shared_append();
    ADD_FAILURE() << "the break while waiting was not taken";
  } catch (const ProcessExit& exit) {
    EXPECT_EQ(exit.code, 255);
  }
  EXPECT_EQ(memory.files["list"].bytes, "a\r\n");
  EXPECT_EQ(memory.files["list.lock"].bytes, "other 99\r\n");
}

// A network file system shows another client's write only to an open made
// after that client closed: the file is opened again under the lock file,
// and the other client's record, made while this run waited, is kept.
TEST_F(LineFileTest, AReopenUnderTheLockFileSeesAnotherClientsWrite) {
  memory.views_as_of_open = true;
  memory.files["list"].bytes = "a\r\n\x1a";
  memory.files["list"].on_shared_file_system = true;
  memory.files["list.lock"].bytes = "other 99\r\n";
  memory.written_at_ms["list.lock"] = memory.clock_ms;
  memory.on_pause = [this] {
    if (memory.files.count("list.lock") == 0) return;
    memory.files["list"].bytes = "a\r\nb\r\n";  // its holder's record, the Ctrl-Z cut
    memory.files.erase("list.lock");
  };
  file.set_name("list");
  file.open_shared_append();
  ASSERT_EQ(io_status(), 0);
  file.write_whole_line("c");
  file.close();
  EXPECT_EQ(io_status(), 0);
  EXPECT_EQ(memory.files["list"].bytes, "a\r\nb\r\nc\r\n");
}

// A holder that stalls past the bound loses its lock file to another run,
// which writes its own record. Wherever the stall falls before a change,
// the check in front of that change finds the lock gone: the stalled run
// fails with 33 and changes nothing, and the other run's lock file stays.
// A stall after the check, in the write itself, is the one window no check
// closes: the record is appended, behind the other run's.
TEST_F(LineFileTest, AHolderThatLostItsLockChangesNothing) {
  struct Case {
    const char* what;
    std::string before;  // the list file
    Call stalls_before;
    int nth;
    bool fails_write;
    std::string expected;
    ErrorNumber open_error;
    ErrorNumber record_error;
  } cases[] = {
      {"after finding the end, before the Ctrl-Z cut", "a\r\n\x1a", Call::name, 1, false,
       "a\r\nher\r\n", error_lock_lost, 0},
      {"after finding the end, before cutting a torn line", std::string("a\r\nto\0", 6),
       Call::name, 1, false, "a\r\nher\r\n", error_lock_lost, 0},
      {"after zeroing the Ctrl-Z, before its line end", "a\r\n\x1a", Call::name, 2, false,
       "a\r\nher\r\n", error_lock_lost, 0},
      {"before the record, with a failing write", "a\r\n", Call::name, 1, true, "a\r\nher\r\n",
       0, error_lock_lost},
      // The window: it appends behind what the other run wrote.
      {"after the check, in the write", "a\r\n", Call::write, 3, false, "a\r\nher\r\nmine\r\n",
       0, 0},
      {"after the check, in a write that fails", "a\r\n", Call::write, 3, true, "a\r\nher\r\n",
       0, error_medium_full},
      {"before removing its lock file", "a\r\n", Call::remove, 1, false, "a\r\nmine\r\nher\r\n",
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform fresh;
    use_platform(&fresh);
    fresh.files["list"].bytes = c.before;
    fresh.fail(Call::lock, 1, 37);
    // The writes: the holder line, the record noted in the lock file, the record.
    if (c.fails_write) fresh.fail(Call::write, 3, error_medium_full, 0);
    std::uint64_t theirs = 0;
    fresh.before_call = [&](Call call, int nth) {
      if (call != c.stalls_before || nth != c.nth || theirs != 0) return;
      // Meanwhile the bound passed: another run took the lock file over,
      // cut what it found torn or behind a Ctrl-Z, and wrote its record.
      fresh.files.erase("list.lock");
      fresh.files["list.lock"].bytes = "memory 2\r\n";
      fresh.live_processes.insert(2);
      theirs = fresh.files["list.lock"].number = 999;
      std::string& list = fresh.files["list"].bytes;
      while (!list.empty() && (list.back() == '\0' || list.back() == '\x1a')) list.pop_back();
      const std::size_t last_end = list.rfind("\r\n");
      list.resize(last_end == std::string::npos ? 0 : last_end + 2);
      list += "her\r\n";
    };
    LineFile list;
    list.set_name("list");
    list.open_shared_append();
    EXPECT_EQ(io_status(), c.open_error);
    EXPECT_EQ(list.lacks_lock(), c.open_error != 0);
    if (c.open_error == 0) {
      list.write_whole_line("mine");
      EXPECT_EQ(io_status(), c.record_error);
    }
    list.close();
    (void)io_status();
    EXPECT_NE(theirs, 0u) << "the stall never came";
    EXPECT_EQ(fresh.files["list"].bytes, c.expected);
    EXPECT_EQ(fresh.files["list.lock"].number, theirs);
    EXPECT_FALSE(fresh.breaks_held);
  }
  use_platform(&memory);
}

// A holder killed in its write leaves its lock file with the record it
// noted there: the run that takes the lock over cuts off what the kill left
// of that record, and nothing else: not the record whole, and not another
// run's record that came behind the place noted (a holder that noted its
// record and released the lock without it); the record noted goes on into
// its own lock file until it has written its own.
TEST_F(LineFileTest, ARecordAKillCutShortGoesWithTheLockTakenOver) {
  const std::string noted = "00000000000000000003 009\r\nwhole,b\r\n";  // at 3, 9 bytes
  struct Case {
    const char* what;
    std::string list;
    std::string expected;
  } cases[] = {
      {"cut short by the kill", "a\r\nwhol", "a\r\nmine\r\n"},
      {"written whole", "a\r\nwhole,b\r\n", "a\r\nwhole,b\r\nmine\r\n"},
      {"never written", "a\r\n", "a\r\nmine\r\n"},
      {"another run's record behind it", "a\r\nx,y\r\n", "a\r\nx,y\r\nmine\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform fresh;
    use_platform(&fresh);
    fresh.files["list"].bytes = c.list;
    fresh.files["list.lock"].bytes = "memory 4711\r\n" + noted;  // its holder is gone
    LineFile list;
    list.set_name("list");
    list.open_shared_append();
    ASSERT_EQ(io_status(), 0);
    EXPECT_EQ(fresh.files["list.lock"].bytes, "memory 1\r\n" + noted);
    // Right before its own record, its own note stands in its place, the
    // longer one before it gone: a run that takes over from this one, should
    // a kill cut this write short, reads it whole.
    std::string before_record;
    fresh.before_call = [&](Call call, int nth) {
      if (call == Call::write && nth == 4) before_record = fresh.files["list.lock"].bytes;
    };
    list.write_whole_line("mine");
    const std::string at = std::to_string(c.expected.size() - 6);
    EXPECT_EQ(before_record, "memory 1\r\n" + std::string(20 - at.size(), '0') + at +
                                 " 006\r\nmine\r\n");
    list.close();
    EXPECT_EQ(io_status(), 0);
    EXPECT_EQ(fresh.files["list"].bytes, c.expected);
    EXPECT_EQ(fresh.files.size(), 1u);
  }
  use_platform(&memory);
}

// A holder of another host, whose lock file was taken over by time, may be
// a run that stalled and goes on: what it left torn is overwritten with
// zero bytes and closed by a line end, never cut, as it may yet write.
TEST_F(LineFileTest, ARecordTornByAHolderTakenOverByTimeIsZeroedNotCut) {
  memory.files["list"].bytes = "a\r\nwhol";
  memory.files["list.lock"].bytes = "other 4711\r\n00000000000000000003 009\r\nwhole,b\r\n";
  memory.written_at_ms["list.lock"] = memory.clock_ms - 31000;
  file.set_name("list");
  file.open_shared_append();
  ASSERT_EQ(io_status(), 0);
  file.write_whole_line("mine");
  file.close();
  EXPECT_EQ(io_status(), 0);
  EXPECT_EQ(memory.files["list"].bytes, std::string("a\r\n\0\0\0\0\r\nmine\r\n", 15));
  EXPECT_EQ(memory.files.size(), 1u);
}

// One write of the line and its end, whatever its length; a failed or short
// one leaves the file as the open left it.
TEST_F(LineFileTest, AWholeLineIsOneWriteOrNothing) {
  const std::string line(196, 'r');
  struct Case {
    const char* what;
    ErrorNumber error;
    std::uint32_t kept;
    ErrorNumber expected_error;
    std::string expected_bytes;
  } cases[] = {
      {"written", 0, 0, 0, "old\r\n" + line + "\r\n"},
      {"failed", 160, 100, 160, "old\r\n"},
      {"short", 0, 197, error_medium_full, "old\r\n"},
  };
  for (const Case& c : cases) {
    MemoryPlatform fresh;
    use_platform(&fresh);
    fresh.files["list"].bytes = "old\r\n\x1a\x1a";
    // The writes: the holder line, the note of the record, the record.
    if (c.error != 0 || c.kept != 0) fresh.fail(Call::write, 3, c.error, c.kept);
    LineFile list;
    list.set_name("list");
    list.open_shared_append();
    ASSERT_EQ(io_status(), 0) << c.what;
    fresh.write_sizes.clear();
    list.write_whole_line(line);
    EXPECT_TRUE(fresh.breaks_held) << c.what;
    EXPECT_EQ(io_status(), c.expected_error) << c.what;
    // The note and then the record, in one write.
    EXPECT_EQ(fresh.write_sizes, (std::vector<std::uint32_t>{26 + 198, 198})) << c.what;
    list.close();
    EXPECT_FALSE(fresh.breaks_held) << c.what;
    EXPECT_EQ(fresh.files["list"].bytes, c.expected_bytes) << c.what;
  }
  use_platform(&memory);
}

// A whole line goes into room made for it first; a run killed part way
// leaves that room filled out with zero bytes, and the next shared append
// cuts the torn line off, back to the line end before it.
TEST_F(LineFileTest, ASharedAppendCutsATornLastLine) {
  const std::string zeros(20, '\0');
  const std::string long_line(300, 'l');
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  } cases[] = {
      {"a torn record", "a,b\r\nc,d" + zeros, "a,b\r\n"},
      {"room made, nothing written", "a,b\r\n" + zeros, "a,b\r\n"},
      {"the first record torn", "c,d" + zeros, ""},
      {"the line end torn", "a,b\r\nc,d\r" + zeros, "a,b\r\n"},
      {"no zero byte at the end", "a,b\r\nc,d", "a,b\r\nc,d"},
      {"a zero byte inside a line", "a\0b\r\n", "a\0b\r\n"},
      {"no line end within reach", long_line + zeros, long_line},
      {"then the Ctrl-Z cut", "a\x1a\r\nc" + zeros, "a"},
  };
  for (const Case& c : cases) {
    MemoryPlatform fresh;
    use_platform(&fresh);
    fresh.files["list"].bytes = c.before;
    LineFile list;
    list.set_name("list");
    list.open_shared_append();
    ASSERT_EQ(io_status(), 0) << c.what;
    list.write_whole_line("new");
    list.close();
    EXPECT_EQ(io_status(), 0) << c.what;
    EXPECT_EQ(fresh.files["list"].bytes, c.after + "new\r\n") << c.what;
  }
  use_platform(&memory);
}

TEST_F(LineFileTest, ABreakDuringAWholeLineWaitsForTheClose) {
  file.set_name("list");
  file.open_shared_append();
  file.write_whole_line("a,b,c");
  memory.break_waiting = true;  // arrives now, while the line is out
  EXPECT_EQ(memory.files["list"].bytes, "a,b,c\r\n");
  try {
    file.close();
    ADD_FAILURE() << "the waiting break was not taken at the close";
  } catch (const ProcessExit& exit) {
    EXPECT_EQ(exit.code, 255);
  }
  EXPECT_EQ(memory.files["list"].bytes, "a,b,c\r\n");
}

// The name keeps its old file until the close puts the new one in place;
// a failure before that leaves the old one and nothing beside it.
TEST_F(LineFileTest, AReplacingFileIsWholeOrTheOldOne) {
  struct Case {
    const char* what;
    Call call;
    ErrorNumber error;
    std::uint32_t kept;
    ErrorNumber expected_error;
    std::string expected_bytes;
  } cases[] = {
      {"replaced", Call::count, 0, 0, 0, std::string(130, 'n') + "\r\n"},
      {"write-out fails", Call::write, 160, 0, 160, "old"},
      {"write-out short", Call::write, 0, 10, error_medium_full, "old"},
      {"close fails", Call::close, 160, 0, 160, "old"},
      {"rename fails", Call::rename, 5, 0, 5, "old"},
  };
  for (const Case& c : cases) {
    MemoryPlatform fresh;
    use_platform(&fresh);
    fresh.files["x_.bat"].bytes = "old";
    if (c.call != Call::count) fresh.fail(c.call, 1, c.error, c.kept);
    LineFile batch;
    batch.set_name("x_.bat");
    batch.create_replacing();
    ASSERT_EQ(io_status(), 0) << c.what;
    EXPECT_TRUE(fresh.breaks_held) << c.what;
    EXPECT_EQ(fresh.files["x_.bat"].bytes, "old") << c.what;
    batch.write_text(std::string(130, 'n'));
    batch.end_line();
    batch.close();
    EXPECT_EQ(io_status(), c.expected_error) << c.what;
    EXPECT_FALSE(fresh.breaks_held) << c.what;
    EXPECT_EQ(fresh.files.size(), 1u) << c.what;  // nothing left beside it
    EXPECT_EQ(fresh.files["x_.bat"].bytes, c.expected_bytes) << c.what;
  }
  use_platform(&memory);
}

TEST_F(LineFileTest, AReplacingFileRefusesWhereACreateWould) {
  memory.files["dir_.bat"].is_directory = true;
  memory.files["ro_.bat"].bytes = "kept";
  memory.files["ro_.bat"].refuses_open = true;
  for (const char* name : {"dir_.bat", "ro_.bat"}) {
    file.set_name(name);
    file.create_replacing();
    EXPECT_EQ(io_status(), error_access_denied) << name;
    file.write_text("x");
    EXPECT_EQ(io_status(), error_not_open_for_writing) << name;
  }
  EXPECT_EQ(memory.files.size(), 2u);
  EXPECT_EQ(memory.files["ro_.bat"].bytes, "kept");
}

// Reading one line reads no further than that line needs; the rest of a
// long line is passed over only when the next line is asked for.
TEST_F(LineFileTest, ALineEndIsPassedOverOnlyForTheNextLine) {
  open_for_reading(std::string(255, 'z') + std::string(100000, 'z') + "\r\nnext");
  EXPECT_EQ(next_line(), std::string(255, 'z'));
  EXPECT_EQ(memory.open_handles(), 1);
  memory.fail(Call::read, 3, 161);  // the first read of the rest
  EXPECT_EQ(io_status(), 0);
  EXPECT_EQ(next_line(), "");
  EXPECT_EQ(io_status(), 161);
}

TEST_F(LineFileTest, IoStatusClearsTheNumber) {
  file.set_name("missing");
  file.open_read();
  EXPECT_EQ(io_status(), 2);
  EXPECT_EQ(io_status(), 0);
}

}  // namespace
}  // namespace core
