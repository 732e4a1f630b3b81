#include "testing/platform_contract.h"

#include <vector>

namespace core {
namespace {

// One case: its name and its body, which tells each broken rule.
struct Case {
  const char* what;
  // A plain function pointer, so the lambdas in the table can capture nothing: all a case works on
  // comes in through these three arguments.
  void (*run)(Platform&, ContractFixture&, const std::function<void(const std::string&)>&);
};

using Fail = std::function<void(const std::string&)>;

std::string number(unsigned long value) { return std::to_string(value); }

// Creates `name` with create_new and writes `bytes`; gives the handle, or 0.
Handle made(Platform& os, ContractFixture& fixture, const std::string& name,
            const std::string& bytes, const Fail& fail) {
  // 0 stands for no handle, and callers test for it before they go on. A handle that is given back
  // is the caller's to close, even when the write after it failed.
  Handle handle = 0;
  const ErrorNumber refused = os.create_new(fixture.path(name).c_str(), &handle);
  if (refused != 0) {
    fail("create_new of a new file gave " + number(refused));
    return 0;
  }
  std::uint32_t done = 0;
  // Empty `bytes` skip the write. A short write counts as a failure too: for "new", `done` must
  // come back as 3.
  if (!bytes.empty() &&
      (os.write(handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &done) != 0 ||
       done != bytes.size())) {
    fail("a write to a file of create_new failed");
  }
  return handle;
}

// A refusal is told here, and the identity is returned even so, as the call left it; a case that
// compares it may then tell a second broken rule for the same cause.
FileIdentity named(Platform& os, ContractFixture& fixture, const std::string& name,
                   const Fail& fail) {
  FileIdentity identity;
  if (ErrorNumber refused = os.identify_name(fixture.path(name).c_str(), &identity)) {
    fail("identify_name of " + name + " gave " + number(refused));
  }
  return identity;
}

const Case cases[] = {
    {"create_new makes a file only where nothing of its name is",
     [](Platform& os, ContractFixture& fixture, const Fail& fail) {
       Handle handle = made(os, fixture, "new", "x", fail);
       if (handle != 0) (void)os.close(handle);
       if (fixture.bytes("new") != "x") fail("the new file holds " + fixture.bytes("new"));
       Handle again = 0;
       // The answer is held against one exact error, so a success (0) breaks the rule just as a
       // refusal for some other reason does.
       if (ErrorNumber refused = os.create_new(fixture.path("new").c_str(), &again);
           refused != error_file_exists) {
         fail("create_new over a file gave " + number(refused));
       }
       if (fixture.bytes("new") != "x") fail("create_new over a file changed it");
       fixture.make_file("target", "t");
       // One link leads to a file and one to nothing. The second is the harder case: a create_new
       // that follows links finds no file at "nowhere" and makes one there, which the exists check
       // below catches.
       for (const char* target : {"target", "nowhere"}) {
         const std::string link = std::string("link-") + target;
         // Where links cannot be made the case ends here; the checks it skips concern links alone.
         if (!fixture.make_link(link, target)) return;
         if (ErrorNumber refused = os.create_new(fixture.path(link).c_str(), &again);
             refused != error_file_exists) {
           fail("create_new over a link to " + std::string(target) + " gave " + number(refused));
         }
       }
       if (fixture.bytes("target") != "t") fail("create_new wrote through a link");
       if (fixture.exists("nowhere")) fail("create_new made a link's target");
     }},
    {"a handle and its name tell the same identity, another file another",
     [](Platform& os, ContractFixture& fixture, const Fail& fail) {
       Handle handle = made(os, fixture, "own", "a", fail);
       if (handle == 0) return;
       FileIdentity by_handle;
       if (os.identify(handle, &by_handle) != 0) fail("identify of an open file failed");
       const FileIdentity by_name = named(os, fixture, "own", fail);
       if (!is_same_file(by_handle, by_name)) fail("a handle and its name differ");
       if (!by_handle.is_regular || !by_name.is_regular) fail("a file is not regular");
       // The name is removed while `handle` is still open, so from here on the old file is reached
       // by its handle alone.
       if (os.remove_if_same(fixture.path("own").c_str(), by_name) != 0) {
         fail("remove_if_same of the file itself failed");
       }
       // While the first is open, a new file of the name is another file.
       Handle other = made(os, fixture, "own", "b", fail);
       // The open handle keeps the old file's number in use. Were it closed first, a POSIX system
       // could give the same inode number to the new file, and the two would rightly look alike.
       if (is_same_file(named(os, fixture, "own", fail), by_handle)) {
         fail("a new file of the same name has the old one's identity");
       }
       // Asked again once the name belongs to another file: the answer must come from the file
       // behind the handle, not from looking up the name it was opened by.
       FileIdentity still;
       if (os.identify(handle, &still) != 0 || !is_same_file(still, by_handle)) {
         fail("a removed file's handle changed its identity");
       }
       (void)os.close(handle);
       if (other != 0) (void)os.close(other);
     }},
    {"remove_if_same removes only the file it is given",
     [](Platform& os, ContractFixture& fixture, const Fail& fail) {
       fixture.make_file("first", "1");
       const FileIdentity first = named(os, fixture, "first", fail);
       fixture.make_file("second", "2");
       const FileIdentity second = named(os, fixture, "second", fail);
       // Three calls on one name, in an order that matters: with the identity of "second" the file
       // must stay, with its own it must go, and only then does the name hold none, which has to
       // give a different error from the first.
       if (ErrorNumber refused = os.remove_if_same(fixture.path("first").c_str(), second);
           refused != error_file_exists) {
         fail("remove_if_same of another file gave " + number(refused));
       }
       if (fixture.bytes("first") != "1") fail("remove_if_same removed another file");
       if (os.remove_if_same(fixture.path("first").c_str(), first) != 0 || fixture.exists("first")) {
         fail("remove_if_same of the file itself left it");
       }
       if (ErrorNumber refused = os.remove_if_same(fixture.path("first").c_str(), first);
           refused != error_no_such_file) {
         fail("remove_if_same of a name that holds none gave " + number(refused));
       }
     }},
    {"look_at reads a regular file, and nothing else",
     [](Platform& os, ContractFixture& fixture, const Fail& fail) {
       FileIdentity seen;
       char bytes[8];
       int length = -1;
       if (ErrorNumber refused = os.look_at(fixture.path("none").c_str(), &seen, bytes, 8, &length);
           refused != error_no_such_file) {
         fail("look_at of none gave " + number(refused));
       }
       fixture.make_file("holder", "host 12\r\n");
       // The file has 9 bytes and the buffer 8, so the line feed is cut off and "host 12\r" is
       // expected: a longer file is read in part, not refused. `length` is used only after the
       // call gave 0, as it starts at -1.
       if (os.look_at(fixture.path("holder").c_str(), &seen, bytes, 8, &length) != 0 ||
           std::string(bytes, static_cast<std::size_t>(length)) != "host 12\r") {
         fail("look_at of a file did not give its first bytes");
       }
       if (!seen.is_regular || !is_same_file(seen, named(os, fixture, "holder", fail))) {
         fail("look_at gave another identity than its name's");
       }
       fixture.make_directory("directory");
       // Links join the list only where the system made them. Even the link to a regular file must
       // be refused, and the dangling one with access denied, not as a missing file; both show
       // that the look does not follow links.
       std::vector<std::string> others = {"directory"};
       if (fixture.make_link("link", "holder")) others.push_back("link");
       if (fixture.make_link("dangling", "nowhere")) others.push_back("dangling");
       for (const std::string& other : others) {
         if (ErrorNumber refused = os.look_at(fixture.path(other).c_str(), &seen, bytes, 8, &length);
             refused != error_access_denied) {
           fail("look_at of a " + other + " gave " + number(refused));
         }
       }
       if (fixture.bytes("holder") != "host 12\r\n") fail("look_at changed a file");
     }},
    {"move_over puts a file in another's place, a link's too",
     [](Platform& os, ContractFixture& fixture, const Fail& fail) {
       Handle handle = made(os, fixture, "mover", "new", fail);
       if (handle == 0) return;
       FileIdentity moved;
       (void)os.identify(handle, &moved);
       fixture.make_file("place", "old");
       if (os.move_over(fixture.path("mover").c_str(), fixture.path("place").c_str()) != 0) {
         fail("move_over over a file failed");
       }
       // The identity was taken through the handle before the move, so a copy of the bytes into
       // "place" would not pass: the name must now lead to the very file that was "mover".
       if (fixture.exists("mover") || fixture.bytes("place") != "new" ||
           !is_same_file(named(os, fixture, "place", fail), moved)) {
         fail("move_over did not put the file in the place");
       }
       (void)os.close(handle);
       fixture.make_file("target", "t");
       if (!fixture.make_link("linked", "target")) return;
       fixture.make_file("mover2", "m");
       // A move that went through the link would leave "m" in "target"; the link has to be
       // replaced and "target" keep its "t".
       if (os.move_over(fixture.path("mover2").c_str(), fixture.path("linked").c_str()) != 0 ||
           fixture.bytes("linked") != "m" || fixture.bytes("target") != "t") {
         fail("move_over over a link did not replace the link itself");
       }
     }},
    {"a file written later is not dated earlier",
     [](Platform& os, ContractFixture& fixture, const Fail& fail) {
       Handle first = made(os, fixture, "earlier", "1", fail);
       Handle second = made(os, fixture, "later", "2", fail);
       FileIdentity a;
       FileIdentity b;
       // Both times are read after both writes. Equal times pass, since a clock need not tick
       // between two writes; a time of zero or less does not.
       if (first == 0 || second == 0 || os.identify(first, &a) != 0 || os.identify(second, &b) != 0) {
         fail("identify failed");
       } else if (b.written_ns < a.written_ns || a.written_ns <= 0) {
         fail("times of writing " + std::to_string(a.written_ns) + " then " +
              std::to_string(b.written_ns));
       }
       if (first != 0) (void)os.close(first);
       if (second != 0) (void)os.close(second);
     }},
    {"appending writes land at the end, whatever the position",
     [](Platform& os, ContractFixture& fixture, const Fail& fail) {
       fixture.make_file("list", "ab");
       Handle handle = 0;
       if (os.open_appending(fixture.path("list").c_str(), &handle) != 0) {
         fail("open_appending of a file failed");
         return;
       }
       std::int64_t position = 0;
       std::uint32_t done = 0;
       (void)os.seek(handle, 0, SeekFrom::start, &position);
       fixture.make_file("list", "abcd");  // another run's append meanwhile
       if (os.write(handle, "e", 1, &done) != 0 || done != 1) fail("an appending write failed");
       (void)os.close(handle);
       // The file had 2 bytes at the open, the position was set to 0, and it has since grown to 4.
       // A write at the position would make "ebcd", one at the end as it was at the open "abed";
       // only the end at the moment of writing gives "abcde".
       if (fixture.bytes("list") != "abcde") fail("the appending write made " + fixture.bytes("list"));
     }},
    {"this run is alive, a process that ended is gone, the host has a name",
     [](Platform& os, ContractFixture& fixture, const Fail& fail) {
       if (os.process_is_gone(os.process_id(), 0)) fail("this run's own process is gone");
       if (!os.process_is_gone(fixture.gone_process(), 0)) fail("a process that ended lives");
       // This run started before the file was made, and after an hour before.
       fixture.make_file("now", "n");
       FileIdentity made;
       if (os.identify_name(fixture.path("now").c_str(), &made) != 0) fail("identify failed");
       constexpr int64_t hour_ns = 3600LL * 1000000000;
       if (os.process_is_gone(os.process_id(), made.written_ns)) {
         fail("a process that started before the time is gone");
       }
       if (!os.process_is_gone(os.process_id(), made.written_ns - hour_ns)) {
         fail("a process that started after the time is not told apart");
       }
       if (os.process_namespace() != os.process_namespace()) fail("the namespace changes");
       char host[64];
       if (os.host_name(host, 64) <= 0) fail("the host has no name");
     }},
    {"a shared file's facts: local on a local disk, named until another takes its name",
     [](Platform& os, ContractFixture& fixture, const Fail& fail) {
       fixture.make_file("shared", "r\r\n");
       fixture.make_file("other", "o\r\n");
       const std::string shared = fixture.path("shared");
       Handle handle = 0;
       if (os.open_appending(shared.c_str(), &handle) != 0) {
         fail("open_appending failed");
         return;
       }
       const SharedFileFacts before = os.shared_file_facts(handle, shared.c_str());
       if (before.is_device) fail("a file is a device");
       if (!before.is_named) fail("the name that opened it does not lead to it");
       if (!before.is_local && fixture.is_on_local_disk()) fail("a local disk is not local");
       if (os.names_device(shared.c_str())) fail("the name of a file names a device");
       // Windows without its POSIX rename keeps an open file's name.
       const ErrorNumber moved = os.move_over(fixture.path("other").c_str(), shared.c_str());
       if (moved != 0 && moved != error_file_exists) fail("move failed");
       if (moved == 0 && os.shared_file_facts(handle, shared.c_str()).is_named) {
         fail("a name that another file took still leads to the one open");
       }
       (void)os.close(handle);
     }},
    {"write_at writes within a file opened for appending, and flush sends it on",
     [](Platform& os, ContractFixture& fixture, const Fail& fail) {
       fixture.make_file("shared", "abcdef");
       Handle handle = 0;
       if (os.open_appending(fixture.path("shared").c_str(), &handle) != 0) {
         fail("open_appending failed");
         return;
       }
       uint32_t done = 0;
       if (os.write_at(handle, 1, "XY", 2, &done) != 0 || done != 2) fail("write_at failed");
       if (os.write(handle, "gh", 2, &done) != 0 || done != 2) fail("write failed");
       if (os.flush(handle) != 0) fail("flush failed");
       (void)os.close(handle);
       if (fixture.bytes("shared") != "aXYdefgh") fail("write_at or the append went astray");
     }},
    {"a file this run made is its user's",
     [](Platform& os, ContractFixture& fixture, const Fail& fail) {
       fixture.make_file("mine", "m");
       const std::string mine = fixture.path("mine");
       if (os.owner_of(mine.c_str(), 12345) != os.user_id()) fail("not this user's");
       if (os.owner_of(fixture.path("none").c_str(), 12345) != 12345) fail("a missing file owned");
       FileIdentity identity;
       if (os.identify_name(mine.c_str(), &identity) != 0 || identity.owner != os.user_id()) {
         fail("its identity names another owner");
       }
     }},
};

}  // namespace

int check_platform_contract(Platform& platform, ContractFixture& fixture, const Fail& fail) {
  int count = 0;
  for (const Case& c : cases) {
    // Puts the case's name before each line, as in "remove_if_same removes only the file it is
    // given: remove_if_same removed another file".
    c.run(platform, fixture, [&](const std::string& why) { fail(std::string(c.what) + ": " + why); });
    ++count;
  }
  // Cases with broken rules are counted as well, so success shows in `fail` never being called,
  // not in this number.
  return count;
}

}  // namespace core
