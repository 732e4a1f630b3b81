// The platform contract (platform_contract.h) against the in-memory
// platform and this system's own.
#include "testing/platform_contract.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "testing/memory_platform.h"
#include "testing/tool_run.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_file;

// Works straight on the platform's `files` map, so its changes pass through no Platform call and
// use up no planned fault.
class MemoryFixture final : public ContractFixture {
 public:
  explicit MemoryFixture(MemoryPlatform& memory) : memory_(memory) {}
  std::string path(const std::string& name) override { return name; }
  void make_file(const std::string& name, const std::string& bytes) override {
    // Only the bytes are set: a file that is already there keeps its identity and its mark.
    memory_.files[name].bytes = bytes;
  }
  bool make_link(const std::string& name, const std::string& target) override {
    // A fresh entry first, so nothing of an earlier file of that name stays behind the link.
    memory_.files[name] = MemoryFile{};
    memory_.files[name].link_to = target;
    return true;
  }
  void make_directory(const std::string& name) override { memory_.files[name].is_directory = true; }
  bool exists(const std::string& name) override { return memory_.files.count(name) != 0; }
  std::string bytes(const std::string& name) override {
    // Uses find, since operator[] would add the name and make exists true afterwards.
    auto it = memory_.files.find(name);
    return it == memory_.files.end() ? "" : it->second.bytes;
  }
  unsigned long gone_process() override { return 4711; }
  bool is_on_local_disk() override { return true; }

 private:
  MemoryPlatform& memory_;
};

class PosixFixture final : public ContractFixture {
 public:
  std::string path(const std::string& name) override { return (dir_ / name).string(); }
  // In place, as another run's write would be: the file stays the same file.
  void make_file(const std::string& name, const std::string& bytes) override {
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the next platform call.
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << bytes;
  }
  bool make_link(const std::string& name, const std::string& target) override {
    // The target is stored as given, a relative name, which the system resolves from the link's
    // own directory.
    return symlink(target.c_str(), path(name).c_str()) == 0;
  }
  void make_directory(const std::string& name) override { fs::create_directory(dir_ / name); }
  bool exists(const std::string& name) override {
    // symlink_status does not follow links, so a dangling one still counts as existing.
    return fs::exists(fs::symlink_status(dir_ / name));
  }
  std::string bytes(const std::string& name) override {
    return fs::exists(dir_ / name) ? read_file(dir_ / name) : "";
  }
  // One that ended and is not yet reaped: a zombie is gone too.
  unsigned long gone_process() override {
    const pid_t child = fork();
    // _exit skips the exit handlers and the buffered output copied from the parent, which could
    // otherwise be written twice.
    if (child == 0) _exit(0);
    const std::string stat = "/proc/" + std::to_string(child) + "/stat";
    // Waits up to 1000 times 1 ms for the state Z, which follows the bracketed command name in the
    // stat line.
    for (int tries = 0; tries < 1000; ++tries) {
      const std::string line = fs::exists(stat) ? read_file(stat) : "";
      if (line.find(") Z") != std::string::npos) break;
      usleep(1000);
    }
    // Left unreaped until the destructor, so the system cannot give its id to a new process before
    // the platform is asked about it.
    zombies_.push_back(child);
    return static_cast<unsigned long>(child);
  }
  // A block device of its own: a file system that no other host mounts.
  bool is_on_local_disk() override {
    struct stat status {};
    // Linux gives major number 0 to file systems without a block device, such as tmpfs or NFS;
    // these count as not surely local.
    return stat(dir_.path().c_str(), &status) == 0 && major(status.st_dev) != 0;
  }
  ~PosixFixture() override {
    for (pid_t zombie : zombies_) waitpid(zombie, nullptr, 0);
  }

 private:
  TempDir dir_;
  std::vector<pid_t> zombies_;
};

void expect_contract(Platform& platform, ContractFixture& fixture) {
  const int cases = check_platform_contract(platform, fixture, [](const std::string& why) {
    // ADD_FAILURE does not end the test, so one run reports every broken rule.
    ADD_FAILURE() << why;
  });
  // Keeps an empty table from passing as a success.
  EXPECT_GT(cases, 0);
}

TEST(PlatformContract, InMemory) {
  MemoryPlatform memory;
  MemoryFixture fixture(memory);
  expect_contract(memory, fixture);
}

TEST(PlatformContract, ThisSystems) {
  PosixFixture fixture;
  expect_contract(native_platform(), fixture);
}

// A live process that this one may not signal (another user's: kill
// answers EPERM) is not gone. Asked from a child that is user 65534, of
// this process, which stays root where the suite runs as root.
TEST(PlatformContract, AnotherUsersLiveProcessIsNotGone) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    const pid_t parent = getppid();
    // Only where this process may not signal it does the case ask anything.
    if (kill(parent, 0) == 0) _exit(3);
    _exit(native_platform().process_is_gone(static_cast<unsigned long>(parent), 0) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "this user may signal the test's process";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "counted as gone (1), or the child could not drop to 65534 (2)";
}

}  // namespace
}  // namespace core
