// The claim rule through its two commands, on claims made by hand: which
// claims are stale (by the file system's clock either way, or by a holder
// gone from this host), what goes with a stale one, and the take-over.
#include "corerun/chunk_claim.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "testing/tool_run.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using namespace core::testing;  // NOLINT: the test helpers

// This host as a claim names it.
std::string here() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  std::string tag = name;
  for (char& c : tag) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
  }
  return tag;
}

// A process of this host that has ended.
pid_t ended_process() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

RunResult corerun(const fs::path& directory, const std::vector<std::string>& arguments) {
  return core::testing::run({"sh", "-c", "exec \"$CORERUN\" \"$@\"", "corerun"}, arguments, directory);
}

void claim(const fs::path& path, const std::string& holder, std::chrono::seconds moved) {
  write_file(path, holder + "\n");
  fs::last_write_time(path, fs::file_time_type::clock::now() + moved);
}

class ChunkClaim : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "claims");
    fs::create_directories(dir.path() / "s000");
  }
  TempDir dir;
};

TEST_F(ChunkClaim, ClaimsRemovesTheStaleOnesWithTheirRunsUnfinishedPacks) {
  using std::chrono::minutes;
  const std::string dead = std::to_string(ended_process());
  const fs::path claims = dir.path() / "claims";
  claim(claims / "cells.txt.1-10", "live-0 elsewhere 1", minutes(0));
  claim(claims / "cells.txt.11-20", "old-0 elsewhere 1", -minutes(10));
  claim(claims / "cells.txt.21-30", "ahead-0 elsewhere 1", minutes(10));
  claim(claims / "cells.txt.31-40", "gone-0 " + here() + " " + dead, minutes(0));
  claim(claims / "cells.txt.41-50", "far-0 elsewhere " + dead, minutes(0));
  for (const char* name : {"results-old-0-1.1.tar.part", "results-old-0-1.2.tar", "results-gone-0-3.1.tar.part",
                           "results-live-0-1.1.tar.part", "results-old-00-1.1.tar.part"}) {
    write_file(dir.path() / "s000" / name, "pack");
  }
  const RunResult run = corerun(dir.path(), {"claims", "--stale", "120"});
  EXPECT_EQ(run.exit_code, 0) << run.standard_error;
  EXPECT_EQ(names_in(claims), (std::set<std::string>{"cells.txt.1-10", "cells.txt.41-50"}));
  EXPECT_EQ(names_in(dir.path() / "s000"),
            (std::set<std::string>{"results-old-0-1.2.tar", "results-live-0-1.1.tar.part",
                                   "results-old-00-1.1.tar.part"}));
  const std::string& said = run.standard_error;
  EXPECT_TRUE(std::regex_search(said, std::regex("check: note: claims/cells.txt.1-10 is held by live-0 "
                                                 "elsewhere 1 \\(its heartbeat [0-9] s ago\\): a run is under way\n")))
      << said;
  EXPECT_TRUE(std::regex_search(said, std::regex("check: note: claims/cells.txt.11-20 of old-0 elsewhere 1, "
                                                 "silent for 60[0-9] s, removed: its run was killed\n")))
      << said;
  EXPECT_TRUE(std::regex_search(said, std::regex("claims/cells.txt.21-30 of ahead-0 elsewhere 1, silent for "
                                                 "-(59[0-9]|600) s, removed")))
      << said;
  EXPECT_NE(said.find("claims/cells.txt.31-40 of gone-0 " + here() + " " + dead + ", its process " + dead +
                      " is gone from this host, removed: its run was killed\n"),
            std::string::npos)
      << said;
}

TEST_F(ChunkClaim, TakeOverOnlyOfAStaleClaim) {
  const fs::path claims = dir.path() / "claims";
  const fs::path fresh = claims / "cells.txt.1-10.me.7.new";
  const fs::path held = claims / "cells.txt.1-10";
  write_file(dir.path() / "s000" / "results-old-0-1.1.tar.part", "pack");
  const std::vector<std::string> take = {"claim", "--stale", "120", "--take-over", fresh.string(),
                                         "me-0 me 7", held.string()};

  write_file(fresh, "me-0 me 7\n");
  RunResult run = corerun(dir.path(), take);
  EXPECT_EQ(run.exit_code, 3) << "no claim there";

  claim(held, "old-0 elsewhere 1", std::chrono::seconds(-30));
  run = corerun(dir.path(), take);
  EXPECT_EQ(run.exit_code, 1) << run.standard_error;
  EXPECT_TRUE(std::regex_match(run.standard_output, std::regex("old-0 elsewhere 1 (29|30|31)\n")))
      << run.standard_output;
  EXPECT_EQ(read_file(held), "old-0 elsewhere 1\n");

  claim(held, "old-0 elsewhere 1", -std::chrono::minutes(3));
  run = corerun(dir.path(), take);
  EXPECT_EQ(run.exit_code, 0) << run.standard_error;
  EXPECT_TRUE(std::regex_match(run.standard_output,
                               std::regex("old-0 elsewhere 1: no heartbeat for 1(79|80|81) s\n")))
      << run.standard_output;
  EXPECT_EQ(read_file(held), "me-0 me 7\n");
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(names_in(dir.path() / "s000"), std::set<std::string>{});
}

}  // namespace
}  // namespace core
