// submit.sh and progress.sh against stand-ins of Slurm's commands
// (testing/slurm): the site's limits are files the test writes in the
// stand-ins' directory, in the formats Slurm 22.05 prints, and every sbatch
// command line lands in its log. No job runs: the tests check what would be
// submitted, and what is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/tool_run.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;

using Words = std::vector<std::string>;

// The limits of a one-partition site, as scontrol shows them.
struct Site {
  int max_array = 1001;
  int max_jobs = 10000;
  const char* max_time = "UNLIMITED";  // scontrol's form: 00:10:00
  const char* max_cpus = "UNLIMITED";  // MaxCPUsPerNode
  int node_cpus = 15;                  // CPUTot
  int cpus_efctv = 0;                  // CPUEfctv: 0 as CPUTot, -1 not shown (older Slurm)
  int real_memory = 1;                 // 1: the node declares no memory
};

// A newline at the end adds no empty line, and empty text gives no lines at all, so the size can
// serve as a count of log lines. A last line without its newline still counts.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Empty words between two separators are kept, which matters when command lines are compared word
// by word. An empty word after a last separator is dropped: "a\t" gives one word.
Words split_at(const std::string& line, char separator) {
  Words words;
  std::istringstream in(line);
  for (std::string word; std::getline(in, word, separator);) words.push_back(word);
  return words;
}

// The values of an sbatch option in a command line (--name=VALUE, or the
// short -X VALUE), in order: the last one is the one sbatch takes.
Words values_of(const Words& call, const std::string& name, const std::string& short_name = "") {
  // For -c 8 followed by --cpus-per-task=4 the result is {8, 4}: both spellings go into one list
  // in the order of the command line, so its last element is the one that takes effect.
  Words values;
  for (std::size_t k = 0; k < call.size(); ++k) {
    // The "=" belongs to the compared prefix, so --time does not match a longer option that merely
    // begins with it. A long option with its value in the next word is not recognised.
    if (call[k].rfind(name + "=", 0) == 0) values.push_back(call[k].substr(name.size() + 1));
    // A short option at the very end has no value to take; the bound on k + 1 keeps the read
    // inside the vector.
    if (!short_name.empty() && call[k] == short_name && k + 1 < call.size()) {
      values.push_back(call[k + 1]);
    }
  }
  return values;
}

// An absent option comes back as the text "(none)", which equals no expected value and reads
// plainly in a failed comparison.
std::string last_value(const Words& call, const std::string& name,
                       const std::string& short_name = "") {
  const Words values = values_of(call, name, short_name);
  return values.empty() ? "(none)" : values.back();
}

// Used for trace and failure messages. Words are not quoted, so a word with a blank in it looks
// like two; comparisons are made on the vectors.
std::string joined(const Words& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

class SubmitScripts : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the workflow scripts are for sh";
#endif
    fs::create_directory(slurm);
    fs::create_directory(run_dir);
    run_dir = fs::canonical(run_dir);
    tag = "--comment=corebat-run:" + run_dir.string();
    // The workflow as installed, away from the run directory: submit.sh,
    // progress.sh, chunk.sh and cells.sbatch of workflow/, and a cell.sh
    // whose trial passes unless the run directory holds the file
    // trial-fails, and which notes each call's arguments in cell_log.
    fs::create_directories(scripts);
    scripts = fs::canonical(scripts);
    for (const char* name : {"submit.sh", "progress.sh", "chunk.sh", "cells.sbatch"}) {
      fs::copy_file(fs::path(WORKFLOW_DIR) / name, scripts / name);
    }
    // Its timing of cells prints the run directory's cell-seconds, and
    // fails where there is none.
    write_file(scripts / "cell.sh",
               "#!/bin/sh\n"
               "if [ \"$1\" = --time-cells ]; then [ -f cell-seconds ] || exit 2; cat cell-seconds; exit 0; fi\n"
               "echo \"$*\" >> '" + cell_log.string() + "'\n"
               "[ \"$1\" = --trial ] && [ ! -f trial-fails ] && exit 0\n"
               "echo 'cell.sh --trial: corelist on PATH is another program' >&2\nexit 2\n");
    fs::permissions(scripts / "cell.sh", fs::perms::owner_all);
    write_file(slurm / "queue", "");
    site(Site{});
  }

  void site(const Site& s) {
    write_file(slurm / "config",
               "Configuration data as of 2026-12-19T14:20:56\n"
               "AccountingStorageBackupHost = (null)\n"
               "MaxArraySize            = " + std::to_string(s.max_array) + "\n"
               "MaxJobCount             = " + std::to_string(s.max_jobs) + "\n"
               "MaxJobId                = 67043328\n");
    write_file(slurm / "partition",
               "PartitionName=other AllowGroups=ALL Default=NO QoS=N/A DefaultTime=NONE "
               "MaxNodes=UNLIMITED MaxTime=00:01:00 MinNodes=0 LLN=NO MaxCPUsPerNode=1 "
               "Nodes=gpu1 State=UP TotalCPUs=1 TotalNodes=1\n"
               "PartitionName=main AllowGroups=ALL AllowAccounts=ALL Default=YES QoS=N/A "
               "DefaultTime=NONE DisableRootJobs=NO MaxNodes=UNLIMITED MaxTime=" +
                   std::string(s.max_time) + " MinNodes=0 LLN=NO MaxCPUsPerNode=" + s.max_cpus +
                   " Nodes=n[1-2] PriorityJobFactor=1 State=UP TotalCPUs=30 TotalNodes=2 "
                   "DefMemPerNode=UNLIMITED MaxMemPerNode=UNLIMITED\n");
    // A node of another partition, with fewer CPUs and more memory: it
    // must not count.
    std::string nodes =
        "NodeName=gpu1 Arch=x86_64 CoresPerSocket=1  CPUAlloc=0 CPUEfctv=1 CPUTot=1 "
        "CPULoad=0.00 RealMemory=64000 AllocMem=0 FreeMem=60000 Partitions=other  "
        "BootTime=2026-12-19T10:44:22\n";
    const std::string efctv =
        s.cpus_efctv < 0
            ? ""
            : " CPUEfctv=" + std::to_string(s.cpus_efctv == 0 ? s.node_cpus : s.cpus_efctv);
    for (const char* name : {"n1", "n2"}) {
      nodes += std::string("NodeName=") + name + " Arch=x86_64 CoresPerSocket=1  CPUAlloc=0" +
               efctv + " CPUTot=" + std::to_string(s.node_cpus) +
               " CPULoad=1.20 RealMemory=" + std::to_string(s.real_memory) +
               " AllocMem=0 FreeMem=22877 Sockets=1 State=IDLE Partitions=main  "
               "BootTime=2026-12-19T10:44:22\n";
    }
    write_file(slurm / "node", nodes);
  }

  // A run directory of `count` cells in shards of `per_shard` (gen.sh makes
  // 500; fewer keep the tables small), and no script.
  void cells(int count, int per_shard = 100) {
    std::string list;
    for (int cell = 0; cell < count; ++cell) {
      char line[32];
      std::snprintf(line, sizeof line, "s%03d/c%05d\n", cell / per_shard, cell);
      list += line;
    }
    write_file(run_dir / "cells.txt", list);
  }

  RunResult script(const std::string& name, const Words& arguments,
                   const Words& environment = {}) {
    const char* system_path = std::getenv("PATH");
    RunOptions options;
    options.environment = {"PATH=" + std::string(SLURM_STAND_INS_DIR) + ":" +
                               (system_path != nullptr ? system_path : ""),
                           "SLURM_STAND_IN=" + slurm.string(), "CELLS_PER_TASK=",
                           "SBATCH_EXPORT="};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    return run({"sh", (scripts / name).string()}, arguments, run_dir, options);
  }

  RunResult submit(const Words& arguments, const Words& environment = {}) {
    return script("submit.sh", arguments, environment);
  }

  // Every sbatch command line so far, as its words.
  std::vector<Words> sbatch_calls() {
    std::vector<Words> calls;
    if (!fs::exists(slurm / "sbatch.log")) return calls;
    for (const std::string& line : lines_of(read_file(slurm / "sbatch.log"))) {
      // The words are separated by tabs, so an option value with a blank, such as --qos=it's mine,
      // stays one word.
      calls.push_back(split_at(line, '\t'));
    }
    return calls;
  }

  // The calls of a submission: the preflight with --test-only, then the same
  // command without it. Gives the submission's words.
  Words submitted() {
    // Expects exactly two calls in the log, so an earlier submission must have been removed from
    // it first.
    const std::vector<Words> calls = sbatch_calls();
    EXPECT_EQ(calls.size(), 2u);
    // The check above only records a failure, and a function that returns a value cannot use
    // ASSERT. Returning no words keeps the indexing below in range.
    if (calls.size() != 2) return {};
    EXPECT_EQ(calls[0].front(), "--test-only");
    // Everything after --test-only, in order, must equal the real call; a preflight with other
    // options would prove nothing about the submission.
    Words preflight(calls[0].begin() + 1, calls[0].end());
    EXPECT_EQ(preflight, calls[1]) << "the preflight must have the very options";
    return calls[1];
  }

  // Nothing but preflights reached sbatch.
  void expect_nothing_submitted() {
    // Also passes when sbatch was not called at all; tests that allow no preflight either compare
    // sbatch_calls() with an empty vector.
    for (const Words& call : sbatch_calls()) {
      EXPECT_EQ(std::count(call.begin(), call.end(), "--test-only"), 1) << joined(call);
    }
  }

  // The cells of the list file that a submission names.
  std::vector<std::string> submitted_list(const Words& call) {
    // A call ends in cells.sbatch, the list file and the chunk size, so the list is found from the
    // end, however many options stand before. Its name is relative to the run directory.
    if (call.size() < 3) return {};
    return lines_of(read_file(run_dir / call[call.size() - 2]));
  }

  void queue(const std::string& rows) { write_file(slurm / "queue", rows); }

  // A queue row of the stand-in: JOB TASK STATE REASON NAME COMMENT
  // [PARTITION] (main when left out).
  std::string task(int job, int index, const char* state, const char* reason,
                   const std::string& directory, const std::string& partition = "") {
    // For job 41, index 0, the row starts "41\t0\tRUNNING\tNone\tcells\tcorebat-run:" and the
    // directory. The comment has the same form as the value in tag, which is how a row comes to
    // belong to a run directory.
    return std::to_string(job) + "\t" + std::to_string(index) + "\t" + state + "\t" + reason +
           "\tcells\tcorebat-run:" + directory + (partition.empty() ? "" : "\t" + partition) +
           "\n";
  }

  // How many times a stand-in (squeue, sinfo) was called.
  std::size_t calls_of(const std::string& tool) {
    const fs::path log = slurm / (tool + ".log");
    // A tool that was not called has no log and counts 0; otherwise each line is taken as one
    // call.
    return fs::exists(log) ? lines_of(read_file(log)).size() : 0;
  }

  TempDir dir;
  const fs::path slurm = dir / "slurm";
  fs::path scripts = dir / "libexec" / "corebat-corelist";
  fs::path run_dir = dir / "run";
  const fs::path cell_log = dir / "cell.sh.log";
  // The whole option as submit.sh should pass it, --comment=corebat-run: and the resolved run
  // directory.
  std::string tag;
};

TEST_F(SubmitScripts, PlanFitsTheSiteLimits) {
  struct Case {
    const char* what;
    Site site;
    Words arguments;
    const char* cells_per_task;  // CELLS_PER_TASK, "" for submit.sh's own
    const char* array;
    const char* cpus;            // the --cpus-per-task that takes effect
    const char* time;            // the --time that takes effect
    const char* chunk;
    bool memory;                 // --mem-per-cpu=100M asked
    const char* in_plan;
  };
  Site limited;
  limited.max_time = "00:10:00";
  limited.max_cpus = "4";
  Site declared;
  declared.real_memory = 2000;
  // One CPU a node, and MaxTime in each of Slurm's forms of a time: with
  // a chunk of 200,000 cells a task would want 3344 minutes.
  auto one_cpu = [](const char* max_time) {
    Site s;
    s.node_cpus = 1;
    s.max_time = max_time;
    return s;
  };
  Site reserved;  // CPUs of each node kept for the system
  reserved.node_cpus = 16;
  reserved.cpus_efctv = 14;
  Site older;  // a Slurm that shows no CPUEfctv
  older.node_cpus = 12;
  older.cpus_efctv = -1;
  const Case cases[] = {
      {"fewer cells than one chunk", Site{}, {"300"}, "", "0-0", "15", "44", "30000", false,
       "300 cells of lists/first-300.txt in 1 task(s)"},
      {"MaxTime and MaxCPUsPerNode: the chunk shrinks to fit", limited, {"3000"}, "",
       "0-2", "4", "10", "1200", false, "MaxTime 00:10:00, MaxCPUsPerNode 4, node CPUs 15"},
      {"the user's CPUs above MaxCPUsPerNode", limited, {"3000", "-c", "8"}, "", "0-2",
       "4", "10", "1200", false, "--cpus-per-task=4 (yours 8 capped at MaxCPUsPerNode)"},
      {"the user's --time and CPUs, shown as theirs", Site{},
       {"3000", "--time=5", "--cpus-per-task=2"}, "", "0-9", "2", "5", "300", false,
       "--cpus-per-task=2 (yours) --time=5 (yours)"},
      {"the user's --time in days-hours", limited, {"3000", "--time=0-0:8"}, "", "0-3",
       "4", "0-0:8", "900", false, "--time=0-0:8 (yours)"},
      // A CELLS_PER_TASK of yours stays as it is where the task's cells fit.
      {"MaxTime in days-hours:minutes:seconds", one_cpu("2-00:00:00"), {"3000"}, "200000",
       "0-0", "1", "2880", "200000", false, "partition main: MaxTime 2-00:00:00,"},
      {"MaxTime in days-hours", one_cpu("1-12"), {"3000"}, "200000", "0-0", "1", "2160",
       "200000", false, "partition main: MaxTime 1-12,"},
      {"MaxTime in minutes:seconds", one_cpu("30:00"), {"3000"}, "", "0-2", "1", "30", "1200",
       false, "partition main: MaxTime 30:00,"},
      {"MaxTime UNLIMITED", one_cpu("UNLIMITED"), {"3000"}, "200000", "0-0", "1", "3344",
       "200000", false, "partition main: MaxTime UNLIMITED,"},
      {"MaxTime INFINITE", one_cpu("INFINITE"), {"3000"}, "200000", "0-0", "1", "3344",
       "200000", false, "partition main: MaxTime INFINITE,"},
      {"the user's --time up to a MaxTime in days-hours", one_cpu("1-12"),
       {"3000", "--time=36:00:00"}, "200000", "0-0", "1", "36:00:00", "200000", false,
       "--time=36:00:00 (yours)"},
      {"CPUs kept for the system: CPUEfctv, not CPUTot", reserved, {"3000"}, "", "0-0", "14",
       "44", "28000", false, "MaxCPUsPerNode UNLIMITED, node CPUs 14,"},
      {"no CPUEfctv shown: CPUTot", older, {"3000"}, "", "0-0", "12", "44", "24000", false,
       "MaxCPUsPerNode UNLIMITED, node CPUs 12,"},
      {"declared memory: --mem-per-cpu", declared, {"3000"}, "", "0-0", "15", "44",
       "30000", true, "--mem-per-cpu=100M; partition main"},
      {"declared memory, the user's own --mem", declared, {"3000", "--mem=4G"}, "", "0-0",
       "15", "44", "30000", false, "--time=44, memory: yours;"},
      {"declared memory, the user's --mem in two words", declared, {"3000", "--mem", "4G"}, "",
       "0-0", "15", "44", "30000", false, "--time=44, memory: yours;"},
      {"declared memory, the user's --mem-per-cpu in two words", declared,
       {"3000", "--mem-per-cpu", "2G"}, "", "0-0", "15", "44", "30000", false,
       "--time=44, memory: yours;"},
      {"no memory declared", Site{}, {"3000"}, "", "0-0", "15", "44", "30000", false,
       "no --mem-per-cpu (RealMemory not declared)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.clear();
    SetUp();
    site(c.site);
    cells(3000);
    RunResult result = submit(c.arguments, {std::string("CELLS_PER_TASK=") + c.cells_per_task});
    ASSERT_EQ(result.exit_code, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output, "100\n");
    EXPECT_NE(result.standard_error.find(c.in_plan), std::string::npos) << result.standard_error;
    const Words call = submitted();
    EXPECT_EQ(last_value(call, "--array"), c.array) << joined(call);
    EXPECT_EQ(last_value(call, "--cpus-per-task", "-c"), c.cpus) << joined(call);
    EXPECT_EQ(last_value(call, "--time", "-t"), c.time) << joined(call);
    EXPECT_EQ(values_of(call, "--mem-per-cpu"), c.memory ? Words{"100M"} : Words{})
        << joined(call);
    ASSERT_GE(call.size(), 3u);
    EXPECT_EQ(call.back(), c.chunk);
    EXPECT_EQ(call[call.size() - 3], (scripts / "cells.sbatch").string());
    // The plan shows what takes effect.
    EXPECT_NE(result.standard_error.find(std::string("--time=") + c.time), std::string::npos)
        << result.standard_error;
    // Tagged for progress.sh and the guard, after the user's options.
    EXPECT_EQ(last_value(call, "--job-name"), "cells");
    EXPECT_EQ(values_of(call, "--comment").back(), tag.substr(tag.find('=') + 1));
  }
}

// The plan from the seconds a cell takes: measured here (cell.sh
// --time-cells, budgeted 3 times), CELL_SECONDS, else a second; the task
// caps grow submit.sh's own chunk; a CELLS_PER_TASK of yours is kept, or
// refused with the reason and nothing submitted.
TEST_F(SubmitScripts, PlanFromTheSecondsACellTakesAndYourChunkKeptOrRefused) {
  Site short_site;  // MaxTime=5, MaxCPUsPerNode=2, no memory declared
  short_site.max_time = "5";
  short_site.max_cpus = "2";
  Site few_array;
  few_array.max_array = 5;
  few_array.node_cpus = 1;
  Site few_jobs;
  few_jobs.max_jobs = 40;
  few_jobs.node_cpus = 1;
  struct Case {
    const char* what;
    Site site;
    int cells;
    const char* measured;  // what cell.sh --time-cells prints; "" fails
    Words environment;
    const char* array;     // "" for a refusal
    const char* time;
    const char* chunk;
    const char* said;      // in the plan, or in the refusal
  };
  const Case cases[] = {
      {"not measured: a second a cell, 334 tasks of a few seconds", short_site, 100000, "", {},
       "0-333", "5", "300", "at 1 s a cell (not measured"},
      {"measured: 3 times the time of 20 cells here", short_site, 100000, "0.0090", {}, "0-24",
       "5", "4000", "at 0.0270 s a cell (3 x the 0.0090 s a cell measured here on 20 cells), "
                    "a margin of 2 minutes"},
      {"a million cells at MaxTime=5 get a plan", short_site, 1000000, "0.0090", {}, "0-249",
       "5", "4000", "1000000 cells of cells.txt in 250 task(s) of up to 4000 cells"},
      {"CELL_SECONDS is yours, as it is", short_site, 100000, "0.0090", {"CELL_SECONDS=0.1"},
       "0-33", "5", "3000", "at 0.1 s a cell (CELL_SECONDS)"},
      {"task cap from MaxArraySize: the chunk grows", few_array, 12000, "", {}, "0-4", "51",
       "2400", "MaxArraySize 5, MaxJobCount 10000: at most 5 tasks"},
      {"task cap from MaxJobCount: the chunk grows", few_jobs, 12000, "", {}, "0-3", "61",
       "3000", "MaxJobCount 40: at most 4 tasks"},
      {"your chunk above the time limit", short_site, 100000, "0.0090", {"CELLS_PER_TASK=20000"},
       "", "", "", "CELLS_PER_TASK=20000 does not fit: at 0.0270 s a cell (3 x the 0.0090 s a cell "
                   "measured here on 20 cells) on 2 CPUs, a task's time limit of 5 minutes less a "
                   "margin of 2 holds 11111 cells: give CELLS_PER_TASK=11111 or fewer"},
      // logs/ holds two files a task: at most 400 keep it under a thousand.
      {"your chunk above the task cap of the logs directory", Site{}, 3000, "",
       {"CELLS_PER_TASK=1"}, "", "", "", "CELLS_PER_TASK=1 makes 3000 tasks of 3000 cells, and at "
                                        "most 400 are allowed (MaxArraySize 1001, MaxJobCount "
                                        "10000): give CELLS_PER_TASK=8 or more"},
      {"your chunk above MaxArraySize", few_array, 3000, "", {"CELLS_PER_TASK=100"}, "", "", "",
       "give CELLS_PER_TASK=600 or more"},
      {"your chunk not whole shards", Site{}, 3000, "", {"CELLS_PER_TASK=150"}, "", "", "",
       "CELLS_PER_TASK=150 is more than a shard (100 cells) but not whole shards"},
      {"CELL_SECONDS not a number", Site{}, 3000, "", {"CELL_SECONDS=fast"}, "", "", "",
       "CELL_SECONDS must be a number of seconds above 0, not 'fast'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.clear();
    SetUp();
    site(c.site);
    cells(c.cells);
    if (*c.measured != '\0') write_file(run_dir / "cell-seconds", std::string(c.measured) + "\n");
    RunResult result = submit({std::to_string(c.cells)}, c.environment);
    EXPECT_NE(result.standard_error.find(c.said), std::string::npos) << result.standard_error;
    if (*c.array == '\0') {
      EXPECT_EQ(result.exit_code, 2);
      EXPECT_EQ(sbatch_calls(), std::vector<Words>{});
      continue;
    }
    ASSERT_EQ(result.exit_code, 0) << result.standard_error;
    const Words call = submitted();
    EXPECT_EQ(last_value(call, "--array"), c.array) << joined(call);
    EXPECT_EQ(last_value(call, "--time", "-t"), c.time) << joined(call);
    ASSERT_GE(call.size(), 1u);
    EXPECT_EQ(call.back(), c.chunk);
  }
}

// A clean stop before the time limit: the job asks Slurm for USR1 to the
// task's shell a tenth of the limit before it, one to five minutes (half a
// limit below two minutes); a --signal of the user's own stands alone.
TEST_F(SubmitScripts, TheJobAsksForUsrOneBeforeItsTimeLimit) {
  const struct {
    Words arguments;
    Words signal;
  } cases[] = {
      {{"3000"}, {"B:USR1@264"}},  // the plan's 44 minutes
      {{"3000", "--time=600"}, {"B:USR1@300"}},
      {{"3000", "--time=5"}, {"B:USR1@60"}},
      {{"3000", "--time=1"}, {"B:USR1@30"}},
      {{"3000", "--signal=B:USR2@90"}, {"B:USR2@90"}},
      {{"3000", "--signal", "USR1@600"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.arguments));
    dir.clear();
    SetUp();
    site(Site{});
    cells(3000);
    RunResult result = submit(c.arguments);
    ASSERT_EQ(result.exit_code, 0) << result.standard_error;
    EXPECT_EQ(values_of(submitted(), "--signal"), c.signal) << joined(submitted());
  }
}

// The scripts are those of submit.sh's own directory, never the run
// directory's: a run directory without a script submits, and one with old
// copies (a cell.sh whose trial fails, a chunk.sh and a cells.sbatch that
// end with 9) submits the same. The job is that directory's cells.sbatch,
// and its tasks learn the directory from CORE_WORKFLOW_DIR, which the
// environment passes on, and which an --export of NONE or of a list of
// variables (given, or in SBATCH_EXPORT) gets added.
TEST_F(SubmitScripts, TheJobRunsTheScriptsOfSubmitShsOwnDirectory) {
  struct Case {
    const char* what;
    Words options;  // after N
    Words environment;
    bool old_copies;
    const char* exported;  // the --export that takes effect
  };
  const Case cases[] = {
      {"no script in the run directory", {}, {}, false, "(none)"},
      {"old copies in the run directory", {}, {}, true, "(none)"},
      {"another CORE_WORKFLOW_DIR in the shell", {}, {"CORE_WORKFLOW_DIR=/old/libexec"}, true,
       "(none)"},
      {"--export=ALL", {"--export=ALL"}, {}, false, "ALL"},
      {"--export=ALL and a variable", {"--export=ALL,X=1"}, {}, false, "ALL,X=1"},
      {"--export=NONE: the directory alone", {"--export=NONE"}, {}, false, "CORE_WORKFLOW_DIR,CORE_RUN"},
      {"--export NONE in two words", {"--export", "NONE"}, {}, false, "CORE_WORKFLOW_DIR,CORE_RUN"},
      {"a list of variables: the directory added", {"--export=PATH,X=1"}, {}, false,
       "PATH,X=1,CORE_WORKFLOW_DIR,CORE_RUN"},
      {"the last --export counts", {"--export=PATH", "--export=ALL"}, {}, false, "ALL"},
      {"SBATCH_EXPORT=NONE", {}, {"SBATCH_EXPORT=NONE"}, false, "CORE_WORKFLOW_DIR,CORE_RUN"},
      {"an --export over SBATCH_EXPORT", {"--export=ALL"}, {"SBATCH_EXPORT=NONE"}, false, "ALL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.clear();
    SetUp();
    cells(300);
    if (c.old_copies) {
      write_file(run_dir / "cell.sh", "#!/bin/sh\necho 'an old cell.sh ran' >&2\nexit 2\n");
      write_file(run_dir / "chunk.sh", "#!/bin/sh\nexit 9\n");
      write_file(run_dir / "cells.sbatch", "#!/bin/sh\nexit 9\n");
      for (const char* name : {"cell.sh", "chunk.sh", "cells.sbatch"}) {
        fs::permissions(run_dir / name, fs::perms::owner_all);
      }
    }
    Words arguments = {"300"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    RunResult result = submit(arguments, c.environment);
    ASSERT_EQ(result.exit_code, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output, "100\n");
    const Words call = submitted();
    ASSERT_GE(call.size(), 3u);
    EXPECT_EQ(call[call.size() - 3], (scripts / "cells.sbatch").string()) << joined(call);
    EXPECT_EQ(last_value(call, "--export", "--export"), c.exported) << joined(call);
    // The preflight's environment and the submission's.
    const std::string directory = scripts.string() + "\n";
    EXPECT_EQ(read_file(slurm / "sbatch.env"), directory + directory);
    EXPECT_EQ(read_file(slurm / "sbatch.run"), "\n\n") << "a run without run.txt has no id";
  }
}

// The tasks get the run's id from its manifest, and the plan names it; a
// manifest that cannot be read submits nothing.
TEST_F(SubmitScripts, TheTasksGetTheRunsIdFromItsManifest) {
  cells(300);
  const std::string manifest =
      "run voronoi1-n300-seed12345-shard100\n"
      "generator gen.sh voronoi1: N points of the unit cube from SEED, their Voronoi cells\n"
      "cells 300\nseed 12345\ncells-per-shard 100\n";
  write_file(run_dir / "run.txt", manifest);
  const RunResult result = submit({"300", "--export=NONE"});
  ASSERT_EQ(result.exit_code, 0) << result.standard_error;
  EXPECT_NE(result.standard_error.find("submit.sh: run voronoi1-n300-seed12345-shard100: 300 cells of cells.txt"),
            std::string::npos)
      << result.standard_error;
  EXPECT_EQ(read_file(slurm / "sbatch.run"),
            "voronoi1-n300-seed12345-shard100\nvoronoi1-n300-seed12345-shard100\n");
  EXPECT_EQ(last_value(submitted(), "--export", "--export"), "CORE_WORKFLOW_DIR,CORE_RUN");

  dir.clear();
  SetUp();
  cells(300);
  write_file(run_dir / "run.txt", manifest.substr(0, 40));
  const RunResult damaged = submit({"300"});
  EXPECT_EQ(damaged.exit_code, 2);
  EXPECT_NE(damaged.standard_error.find("run.txt is damaged"), std::string::npos) << damaged.standard_error;
  EXPECT_TRUE(sbatch_calls().empty());
}

// A plan of more tasks than one array holds goes in waves: arrays of at
// most the task cap, each after the one before ends, each task's cells
// those of the one plan; the dry run prints them as a script for sh that
// submits the same.
TEST_F(SubmitScripts, MoreTasksThanAnArrayHoldsGoInWaves) {
  Site site_of_five;
  site_of_five.max_time = "00:02:00";
  site_of_five.max_array = 5;
  site_of_five.node_cpus = 1;
  site(site_of_five);
  cells(1000);
  const RunResult result = submit({"1000"});
  ASSERT_EQ(result.exit_code, 0) << result.standard_error;
  EXPECT_EQ(result.standard_output, "100\n101\n102\n103\n");
  EXPECT_NE(result.standard_error.find("1000 cells of cells.txt in 17 task(s) (4 waves of at most 5, each "
                                       "after the one before) of up to 60 cells"),
            std::string::npos)
      << result.standard_error;
  const std::vector<Words> calls = sbatch_calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].front(), "--test-only");
  EXPECT_EQ(Words(calls[0].begin() + 1, calls[0].end()), calls[1]);
  const char* arrays[] = {"0-4", "0-4", "0-4", "0-1"};
  Words first_wave = calls[1];
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE("wave " + std::to_string(k + 1));
    Words call = calls[k + 1];
    EXPECT_EQ(last_value(call, "--array"), arrays[k]);
    EXPECT_EQ(last_value(call, "--dependency"), k == 0 ? "(none)" : "afterany:" + std::to_string(99 + k));
    if (k > 0) {
      // The rest is the first wave's, with the first task of its own.
      EXPECT_EQ(call.back(), std::to_string(5 * k));
      call.pop_back();
      call.erase(std::find(call.begin(), call.end(), "--dependency=afterany:" + std::to_string(99 + k)));
      call.erase(std::find(call.begin(), call.end(), std::string("--array=") + arrays[k]));
      Words expected = first_wave;
      expected.erase(std::find(expected.begin(), expected.end(), "--array=0-4"));
      EXPECT_EQ(call, expected);
    }
  }
  EXPECT_EQ(first_wave[first_wave.size() - 3], (scripts / "cells.sbatch").string());
  EXPECT_EQ(first_wave.back(), "60");

  // The dry run's script submits the very same waves.
  fs::remove(slurm / "sbatch.log");
  fs::remove(slurm / "next-job");
  const RunResult dry = submit({"--dry-run", "1000"});
  ASSERT_EQ(dry.exit_code, 0) << dry.standard_error;
  write_file(dir / "waves.sh", dry.standard_output);
  RunOptions options;
  options.environment = {"PATH=" + std::string(SLURM_STAND_INS_DIR) + ":" + std::getenv("PATH"),
                         "SLURM_STAND_IN=" + slurm.string()};
  const RunResult replay = run({"sh", (dir / "waves.sh").string()}, {}, run_dir, options);
  EXPECT_EQ(replay.exit_code, 0) << replay.standard_error;
  EXPECT_EQ(replay.standard_output, "100\n101\n102\n103\n") << dry.standard_output;
  EXPECT_EQ(sbatch_calls(), std::vector<Words>(calls.begin() + 1, calls.end())) << dry.standard_output;
}

TEST_F(SubmitScripts, RefusalsEndWithTwoAndSubmitNothing) {
  struct Case {
    const char* what;
    Site site;
    Words arguments;
    // "refuse": sbatch --test-only refuses; "trial": the trial fails; "no
    // queue": squeue does not answer; "incomplete": no cells.sbatch beside
    // submit.sh, though the run directory has one
    const char* setup;
    const char* message;
  };
  Site limited;
  limited.max_time = "00:10:00";
  // Five tasks an array, and room for two waves in MaxJobCount.
  Site tight;
  tight.max_time = "00:02:00";
  tight.max_array = 5;
  tight.max_jobs = 60;
  tight.node_cpus = 1;
  Site few;
  few.max_array = 5;
  few.max_jobs = 60;
  few.node_cpus = 1;
  Site days;
  days.max_time = "1-12";
  const Case cases[] = {
      {"--time above MaxTime", limited, {"3000", "--time=11"}, "",
       "--time=11 is above the MaxTime 00:10:00 of partition main"},
      {"--time above a MaxTime in days-hours", days, {"3000", "--time=1-13"}, "",
       "submit.sh: --time=1-13 is above the MaxTime 1-12 of partition main: the job would never "
       "start; give at most --time=2160\n"},
      {"--time without a limit on a partition with one", limited, {"3000", "-t", "UNLIMITED"},
       "", "above the MaxTime"},
      {"the cells do not fit the waves allowed at MaxTime", tight, {"3000"}, "",
       "3000 cells do not fit: at 1 s a cell (not measured (a dry run, or cell.sh --time-cells failed): "
       "CELL_SECONDS=S plans with S) on each of 1 CPUs, a task holds 60 cells, so they need 50 tasks, 10 "
       "waves of at most 5 (MaxArraySize 5, MaxJobCount 60), and at most 2 waves are allowed: 600 cells at "
       "most; give more CPUs, a longer --time where the partition allows one, or a smaller run\n"},
      {"the user's short --time does not fit the waves allowed", few, {"3000", "-t", "1"},
       "", "3000 cells do not fit"},
      {"sbatch --test-only refuses", Site{}, {"3000"}, "refuse",
       "allocation failure: Requested node configuration is not available"},
      {"the trial fails", Site{}, {"3000"}, "trial", "corelist on PATH is another program"},
      {"no such partition", Site{}, {"3000", "--partition=gpu"}, "", "no partition 'gpu'"},
      {"squeue does not answer: no guard", Site{}, {"3000"}, "no queue", "squeue failed"},
      {"an incomplete install", Site{}, {"3000"}, "incomplete", "no cells.sbatch beside submit.sh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.clear();
    SetUp();
    site(c.site);
    cells(3000);
    if (std::string(c.setup) == "refuse") {
      write_file(slurm / "refuse", "allocation failure: Requested node configuration is not available\n");
    }
    if (std::string(c.setup) == "trial") write_file(run_dir / "trial-fails", "");
    if (std::string(c.setup) == "no queue") fs::remove(slurm / "queue");
    if (std::string(c.setup) == "incomplete") {
      fs::rename(scripts / "cells.sbatch", run_dir / "cells.sbatch");
    }
    RunResult result = submit(c.arguments);
    EXPECT_EQ(result.exit_code, 2) << result.standard_error;
    EXPECT_EQ(result.standard_output, "");
    EXPECT_NE(result.standard_error.find(c.message), std::string::npos) << result.standard_error;
    expect_nothing_submitted();
    // Only the preflight's refusal comes from sbatch: the others are known
    // before it.
    EXPECT_EQ(sbatch_calls().size(), std::string(c.setup) == "refuse" ? 1u : 0u);
  }
}

// A dry run runs no cell.sh (no trial) and leaves the run directory as it
// was, but for the cell list that its command line names.
TEST_F(SubmitScripts, DryRunPrintsTheSubmissionAndSubmitsNothing) {
  cells(3000);
  fs::create_directories(run_dir / "s000");
  write_file(run_dir / "s000" / "cells.ass", "c00000,8,0.1\r\n");
  // The run directory's files and directories, by their relative paths.
  auto tree = [&] {
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(run_dir)) {
      paths.insert(entry.path().lexically_relative(run_dir).generic_string());
    }
    return paths;
  };
  for (const Words& arguments : {Words{"--dry-run", "3000", "-p", "main", "--qos=it's mine"},
                                 Words{"--dry-run", "--failed"}}) {
    SCOPED_TRACE(joined(arguments));
    fs::remove(slurm / "sbatch.log");
    fs::remove(cell_log);
    std::set<std::string> before = tree();
    RunResult dry = submit(arguments);
    ASSERT_EQ(dry.exit_code, 0) << dry.standard_error;
    EXPECT_NE(dry.standard_error.find("task(s) of up to"), std::string::npos) << dry.standard_error;
    EXPECT_EQ(sbatch_calls(), std::vector<Words>{});
    EXPECT_FALSE(fs::exists(cell_log)) << read_file(cell_log);
    const std::set<std::string> after = tree();

    // The printed line, run by sh, is the submission itself.
    write_file(dir / "submission.sh", dry.standard_output);
    RunOptions options;
    options.environment = {"PATH=" + std::string(SLURM_STAND_INS_DIR) + ":" + std::getenv("PATH"),
                           "SLURM_STAND_IN=" + slurm.string()};
    RunResult replay = run({"sh", (dir / "submission.sh").string()}, {}, run_dir, options);
    EXPECT_EQ(replay.exit_code, 0);
    const std::vector<Words> calls = sbatch_calls();
    ASSERT_EQ(calls.size(), 1u) << dry.standard_output;
    ASSERT_GE(calls[0].size(), 2u);
    before.insert({"lists", "logs", calls[0][calls[0].size() - 2]});
    EXPECT_EQ(after, before);
    fs::remove(slurm / "sbatch.log");
    Words real(arguments.begin() + 1, arguments.end());
    ASSERT_EQ(submit(real).exit_code, 0);
    EXPECT_EQ(read_file(cell_log), "--trial\n") << "the submission itself runs the trial";
    const Words call = submitted();
    // The list file's name differs by time and process; the rest is the same.
    Words printed = calls[0];
    EXPECT_EQ(printed.size(), call.size()) << dry.standard_output;
    if (printed.size() == call.size() && call.size() >= 2) {
      EXPECT_EQ(submitted_list(printed), submitted_list(call));
      printed[printed.size() - 2] = call[call.size() - 2];
      EXPECT_EQ(printed, call) << dry.standard_output;
    }
  }
}

// A second submission would run cells that tasks in the queue may still be working on. The guard
// goes by the directory in the job's comment and by the state, and --force overrides it.
TEST_F(SubmitScripts, GuardRefusesWhileThisRunDirectoryHasTasksInSlurm) {
  struct Case {
    const char* what;
    const char* mode;  // "N" or "--failed"
    bool force;
    std::string queue;
    // The job numbers as the message lists them: ascending, each once, however many tasks a job
    // has in the queue.
    const char* refused_ids;  // nullptr: submitted
  };
  // Taken once before the loop. It stays right because each case creates the run directory again
  // under the same path.
  const std::string here = run_dir.string();
  const std::string elsewhere = (dir / "other-run").string();
  const Case cases[] = {
      {"a running task", "N", false, task(41, 0, "RUNNING", "None", here), "41"},
      {"--failed while tasks run", "--failed", false,
       task(41, 0, "RUNNING", "None", here) + task(41, 1, "PENDING", "Resources", here), "41"},
      {"pending and suspended tasks of two jobs", "N", false,
       task(41, 3, "PENDING", "PartitionConfig", here) + task(42, 0, "SUSPENDED", "None", here),
       "41 42"},
      {"configuring and completing tasks", "--failed", false,
       task(43, 0, "CONFIGURING", "None", here) + task(44, 0, "COMPLETING", "None", here),
       "43 44"},
      {"another run directory's job", "N", false,
       task(41, 0, "RUNNING", "None", elsewhere) + task(42, 0, "PENDING", "Resources", here + "x"),
       nullptr},
      {"a job of this run directory that ended", "N", false,
       task(41, 0, "COMPLETED", "None", here), nullptr},
      {"--force", "--failed", true, task(41, 0, "RUNNING", "None", here), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.clear();
    SetUp();
    cells(300);
    // After SetUp, which empties the queue. The row for the directory with an "x" added begins
    // with this directory's whole path, so it shows that the guard compares full names and not
    // beginnings.
    queue(c.queue);
    Words arguments = {std::string(c.mode) == "N" ? "300" : "--failed"};
    if (c.force) arguments.insert(arguments.begin(), "--force");
    RunResult result = submit(arguments);
    if (c.refused_ids != nullptr) {
      EXPECT_EQ(result.exit_code, 2) << result.standard_error;
      EXPECT_NE(result.standard_error.find(std::string("job(s) ") + c.refused_ids + " of this run"),
                std::string::npos)
          << result.standard_error;
      // The guard comes before the preflight, so not even a --test-only call is in the log.
      EXPECT_EQ(sbatch_calls(), std::vector<Words>{});
      EXPECT_FALSE(fs::exists(run_dir / "lists")) << "no cell list before the guard";
    } else {
      EXPECT_EQ(result.exit_code, 0) << result.standard_error;
      EXPECT_EQ(result.standard_output, "100\n");
      // Nothing is recorded here, so --failed takes all 300 cells, as the plain number does.
      EXPECT_EQ(submitted_list(submitted()).size(), 300u);
    }
  }
}

// A trial of the first N cells: its mend (--failed) and its progress stay
// within those N, and a later submission of more widens them.
TEST_F(SubmitScripts, ATrialOfTheFirstCellsStaysATrial) {
  cells(300);
  fs::create_directories(run_dir / "s000");
  RunResult trial = submit({"100"});
  ASSERT_EQ(trial.exit_code, 0) << trial.standard_error;
  EXPECT_EQ(read_file(run_dir / "lists" / "scope"), "100\n");
  std::string records;
  for (int cell = 0; cell < 95; ++cell) {
    char record[32];
    std::snprintf(record, sizeof record, "c%05d,8,0.1\r\n", cell);
    records += record;
  }
  write_file(run_dir / "s000" / "cells.ass", records);
  queue("");
  EXPECT_EQ(script("progress.sh", {"0"}).standard_output, "progress: 95 of 100 cells recorded (95.0 %)\n");

  fs::remove(slurm / "sbatch.log");
  RunResult again = submit({"--failed"});
  ASSERT_EQ(again.exit_code, 0) << again.standard_error;
  const Words call = submitted();
  ASSERT_GE(call.size(), 2u);
  EXPECT_EQ(read_file(run_dir / call[call.size() - 2]),
            "s000/c00095\ns000/c00096\ns000/c00097\ns000/c00098\ns000/c00099\n");
  EXPECT_EQ(read_file(run_dir / "lists" / "scope"), "100\n");

  // All of them now: the scope widens, and the mend takes the rest.
  fs::remove(slurm / "sbatch.log");
  ASSERT_EQ(submit({"300"}).exit_code, 0);
  EXPECT_EQ(read_file(run_dir / "lists" / "scope"), "300\n");
  EXPECT_EQ(script("progress.sh", {"0"}).standard_output, "progress: 95 of 300 cells recorded (31.7 %)\n");
}

// Builds records and attempt logs in which each special cell meets one rule, then compares the
// submitted list with the expected cells. 102 cells have no record: c00007, c00099 and the 100 of
// s001. Leaving out c00100 as bad input and c00102 after three failures makes the 100 of the
// default case.
TEST_F(SubmitScripts, FailedTakesTheUnrecordedCellsThatCanComeOutBetter) {
  cells(300);  // s000 ... s002, 100 cells each
  fs::create_directories(run_dir / "s000");
  fs::create_directories(run_dir / "s001");
  fs::create_directories(run_dir / "s002");
  fs::create_directories(run_dir / "logs");
  // Recorded: every cell of s000 but c00007 (its record torn: no CR LF) and
  // c00099; every cell of s002. Other files of the shards hold other names.
  std::string s000;
  for (int cell = 0; cell < 99; ++cell) {
    // The names are padded by hand to five digits: cell 5 becomes c00005 and cell 42 becomes
    // c00042. The range ends at 98, which leaves c00099 without a record.
    if (cell != 7) s000 += "c000" + std::string(cell < 10 ? "0" : "") + std::to_string(cell) + ",8,0.01\r\n";
  }
  // Must stay the last thing in the file: a torn record has no line end, and the end of this test
  // completes it by appending the rest.
  s000 += "c00007,8";
  write_file(run_dir / "s000" / "cells.ass", s000);
  write_file(run_dir / "s000" / "cells.lst", "cells\r\n");
  std::string s002;
  for (int cell = 200; cell < 300; ++cell) s002 += "c00" + std::to_string(cell) + ",8,0.01\r\n";
  write_file(run_dir / "s002" / "cells.ass", s002);
  write_file(run_dir / "s001" / "cells.txt", "s001/c00100\r\n");  // not a list file
  // The attempts: logs sort by job, task, attempt.
  auto line = [](const char* cell, int exit, const char* reason) {
    // One tab-separated attempt; the exit code is the fifth field and the reason the sixth. The
    // tests vary those two and the cell, and keep the rest fixed.
    return std::string(cell) + "\tnode1\t1766152800.25\t0.03\t" + std::to_string(exit) + "\t" + reason + "\n";
  };
  // c00101 fails with 2 here and with 3 in the next log, so its last attempt is not bad input and
  // it is taken again. If the files were read in another order, it would be left out.
  write_file(run_dir / "logs" / "100_0.0.cells",
             line("s001/c00100", 2, "core not found: corebat wrote its error content") +
                 line("s001/c00101", 2, "core not found: corebat wrote its error content") +
                 line("s001/c00102", 3, "qhull: QH6154 qhull precision error") +
                 line("s001/c00103", 143, "stopped by a signal") +
                 line("s000/c00001", 3, "qhull: QH6154 qhull precision error"));
  write_file(run_dir / "logs" / "100_0.1.cells",
             line("s001/c00101", 3, "qhull: QH6154 qhull precision error") +
                 line("s001/c00102", 4, "results missing or incomplete") +
                 line("s001/c00103", 143, "stopped by a signal") +
                 line("s000/c00001", 3, "qhull: QH6154 qhull precision error"));
  // The third attempt of c00102 and c00103. Only c00102 reaches the limit of three, because ends
  // by a signal (143) are not counted as failures of the cell. c00001 failed three times as well,
  // but its record settles it.
  write_file(run_dir / "logs" / "local-20261219T143000Z-77.cells",
             line("s001/c00102", 3, "qhull: QH6154 qhull precision error") +
                 line("s001/c00103", 143, "stopped by a signal") +
                 line("s000/c00001", 3, "qhull: QH6154 qhull precision error") +
                 line("s001/c00104", 4, "results missing or incomplete"));
  // An .out file with a line shaped like an attempt and exit code 2: if it were read, c00105 would
  // be left out as bad input, yet it is among the expected cells.
  write_file(run_dir / "logs" / "100_0.out", "s001/c00105\tnode1\t1\t1\t2\tnot a cell log\n");

  // s001/c00100: bad input at its last attempt; c00101: bad input, then a
  // qhull failure; c00102: three failures; c00103: three signals; c00104:
  // one failure; s000/c00001: recorded after three failures.
  std::vector<std::string> base = {"s000/c00007", "s000/c00099"};
  // 99 cells less c00102 makes 98, and 100 with the two of s000. c00100 is left out by the start
  // of the range.
  for (int cell = 101; cell < 200; ++cell) {
    if (cell != 102) base.push_back("s001/c00" + std::to_string(cell));
  }
  // Takes its vector by value, so base stays as it is for the other cases. Sorting puts the added
  // cell where the submitted list has it.
  auto with = [&](std::vector<std::string> cells, const char* more) {
    cells.push_back(more);
    std::sort(cells.begin(), cells.end());
    return cells;
  };
  struct Case {
    const char* what;
    Words arguments;
    std::vector<std::string> expected;
    const char* in_plan;
  };
  const Case cases[] = {
      {"the defaults", {"--failed"}, base,
       "of 102 without a record (1 left out as bad input: exit 2 in their last attempt, "
       "--with-bad-input takes them; 1 left out after 3 failed attempts or more"},
      {"--with-bad-input", {"--failed", "--with-bad-input"}, with(base, "s001/c00100"),
       "bad input taken (--with-bad-input)"},
      {"--retries 4", {"--failed", "--retries", "4"}, with(base, "s001/c00102"),
       "0 left out after 4 failed attempts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // submitted() accepts the two calls of one submission, so the log starts empty for each case.
    fs::remove(slurm / "sbatch.log");
    RunResult result = submit(c.arguments);
    ASSERT_EQ(result.exit_code, 0) << result.standard_error;
    EXPECT_NE(result.standard_error.find(c.in_plan), std::string::npos) << result.standard_error;
    const Words call = submitted();
    // Compares the order too: the list must be sorted, shard by shard. Each option adds just its
    // own cell, so --with-bad-input still leaves out c00102 and --retries 4 still leaves out
    // c00100.
    EXPECT_EQ(submitted_list(call), c.expected);
    EXPECT_NE(result.standard_error.find(std::to_string(c.expected.size()) + " cells of lists/failed-"),
              std::string::npos)
        << result.standard_error;
    // --failed chunks need not be whole shards: one task for these.
    EXPECT_EQ(last_value(call, "--array"), "0-0");
  }

  // Every cell recorded: nothing to submit.
  std::string s001;
  for (int cell = 100; cell < 200; ++cell) s001 += "c00" + std::to_string(cell) + ",8,0.01\r\n";
  write_file(run_dir / "s001" / "cells.ass", s001);
  // s000 ends in the torn "c00007,8", so ",0.01" and CR LF make it the whole record c00007,8,0.01;
  // c00099 follows, and no cell is left.
  write_file(run_dir / "s000" / "cells.ass", s000 + ",0.01\r\nc00099,8,0.01\r\n");
  fs::remove(slurm / "sbatch.log");
  RunResult none = submit({"--failed"});
  // Having nothing to do is a success. Standard output stays empty, so a caller that reads a job
  // number there gets none.
  EXPECT_EQ(none.exit_code, 0) << none.standard_error;
  EXPECT_EQ(none.standard_output, "");
  EXPECT_NE(none.standard_error.find("nothing submitted"), std::string::npos) << none.standard_error;
  EXPECT_EQ(sbatch_calls(), std::vector<Words>{});
}

// The cells without a record whose last attempt failed, by the cell log's
// rule: the last line of a cell counts, and a recorded cell never.
TEST_F(SubmitScripts, ProgressCountsTheFailuresSoFar) {
  cells(4);
  fs::create_directories(run_dir / "s000");
  fs::create_directories(run_dir / "logs");
  write_file(run_dir / "s000" / "cells.ass", "c00000,8,0.1\r\n");
  write_file(run_dir / "logs" / "1_0.0.cells",
             "s000/c00000\tn1\t1.00\t0.10\t3\tqhull failed\n"
             "s000/c00001\tn1\t1.00\t0.10\t3\tqhull failed\n"
             "s000/c00002\tn1\t1.00\t0.10\t4\tresults missing or incomplete\n");
  write_file(run_dir / "logs" / "1_0.1.cells", "s000/c00002\tn2\t2.00\t0.10\t0\trecorded\n");
  queue("");
  RunResult once = script("progress.sh", {"0"});
  EXPECT_EQ(once.exit_code, 0) << once.standard_error;
  EXPECT_EQ(once.standard_output,
            "progress: 1 of 4 cells recorded (25.0 %), 1 failed so far (check.sh gives their "
            "reasons)\n");
  // The run's account at its end: the cell log of each failed attempt.
  RunResult account = script("progress.sh", {"--wait", "1"});
  EXPECT_EQ(account.exit_code, 1) << account.standard_error;
  EXPECT_EQ(account.standard_output,
            "progress: 1 of 4 cells recorded (25.0 %), 1 failed so far (check.sh gives their "
            "reasons)\n"
            "summary: 4 cells: 1 recorded, 1 failed, 2 left\n"
            "summary: 4 attempts (0 skipped as recorded earlier) in 2 cell logs, 0.4 s of cell time "
            "over 1.1 s from the first start to the last end\n"
            "summary: cell logs with failed attempts: 1_0.0 (3)\n"
            "progress: sacct: no Slurm accounting here; the account above is the cell logs'\n");
  // Where Slurm keeps accounting: the jobs of the cell logs, their tasks
  // by state, the failed ones, and their times.
  write_file(slurm / "sacct",
             "1_0|COMPLETED|0:0|00:01:10|01:02.500|n1\n"
             "1_1|FAILED|1:0|00:00:05|00:04|n2\n"
             "1_2|CANCELLED by 0|0:15|1-00:00:00|2-00:00:00|n1\n");
  write_file(run_dir / "logs" / "local-20270104T000000.000000000Z-7.cells", "");
  write_file(run_dir / "logs" / "3_0.0.cells", "");
  RunResult with_sacct = script("progress.sh", {"--wait", "1"});
  EXPECT_NE(with_sacct.standard_output.find(
                "progress: sacct: job 1,3, 3 tasks: 1 COMPLETED, 1 FAILED, 1 CANCELLED (1_1 FAILED 1:0 "
                "on n2, 1_2 CANCELLED 0:15 on n1); 24:01:15 of task time, 48:01:06 of CPU time\n"),
            std::string::npos)
      << with_sacct.standard_output;
  EXPECT_NE(read_file(slurm / "sacct.log").find("-j\t1,3\t"), std::string::npos)
      << read_file(slurm / "sacct.log");
}

TEST_F(SubmitScripts, ProgressCountsOnlyThisRunDirectorysTasks) {
  cells(300);
  fs::create_directories(run_dir / "s000");
  write_file(run_dir / "s000" / "cells.ass", "c00000,8,0.1\r\nc00001,8,0.1\r\nc00002,8");
  const std::string here = run_dir.string();
  const std::string elsewhere = (dir / "other-run").string();
  const std::string tasks =
      task(50, 0, "RUNNING", "None", here) + task(50, 1, "PENDING", "PartitionConfig", here) +
      task(50, 2, "PENDING", "PartitionConfig", here) + task(51, 0, "PENDING", "Resources", here) +
      task(60, 0, "RUNNING", "None", elsewhere) + task(60, 1, "RUNNING", "None", elsewhere) +
      task(61, 0, "PENDING", "PartitionConfig", here + "/sub");
  queue(tasks);
  RunResult once = script("progress.sh", {"0"});
  EXPECT_EQ(once.exit_code, 0) << once.standard_error;
  EXPECT_EQ(once.standard_output,
            "progress: 2 of 300 cells recorded (0.7 %)\n"
            "progress: Slurm tasks of this run directory: 1 running, 2 pending (PartitionConfig), "
            "1 pending (Resources)\n");

  // --wait: while this run directory's tasks are in Slurm, then the count;
  // another run directory's running tasks do not hold it.
  struct Case {
    const char* what;
    std::string now;
    bool all_recorded;
    int exit_code;
    std::size_t lines;
  };
  const Case cases[] = {
      {"tasks of this run directory, then none", tasks, false, 1, 3},
      {"only another run directory's tasks", task(60, 0, "RUNNING", "None", elsewhere), false, 1,
       1},
      {"every cell recorded", "", true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    queue(c.now);
    write_file(slurm / "queue.after", "");
    if (c.all_recorded) {
      for (int shard = 0; shard < 3; ++shard) {
        std::string all;
        for (int cell = 100 * shard; cell < 100 * shard + 100; ++cell) {
          char record[32];
          std::snprintf(record, sizeof record, "c%05d,8,0.1\r\n", cell);
          all += record;
        }
        fs::create_directories(run_dir / ("s00" + std::to_string(shard)));
        write_file(run_dir / ("s00" + std::to_string(shard)) / "cells.ass", all);
      }
    }
    RunResult waited = script("progress.sh", {"--wait", "1"});
    EXPECT_EQ(waited.exit_code, c.exit_code) << waited.standard_output << waited.standard_error;
    const std::vector<std::string> out = lines_of(waited.standard_output);
    // The counts, then the run's account in two lines.
    ASSERT_EQ(out.size(), c.lines + 2) << waited.standard_output;
    EXPECT_EQ(out[c.lines - 1].rfind(c.all_recorded ? "progress: 300 of 300 cells recorded"
                                                   : "progress: 2 of 300 cells recorded",
                                    0),
              0u)
        << waited.standard_output;
    EXPECT_EQ(out[c.lines], c.all_recorded ? "summary: 300 cells: 300 recorded, 0 failed, 0 left"
                                           : "summary: 300 cells: 2 recorded, 0 failed, 298 left");
    EXPECT_EQ(out[c.lines + 1],
              "summary: 0 attempts (0 skipped as recorded earlier) in 0 cell logs, 0.0 s of cell "
              "time over 0.0 s from the first start to the last end");
  }
}

// What keeps this run directory's tasks from running, named with the
// command that frees it; --wait does not wait on tasks that only a user can
// free. The stand-in's queue changes from call to call and ends empty, so a
// progress.sh that waited on held tasks would end too, with other lines.
TEST_F(SubmitScripts, ProgressNamesWhatStallsTheTasksAndHowToFreeThem) {
  cells(300);
  fs::create_directories(run_dir / "s000");
  write_file(run_dir / "s000" / "cells.ass", "c00000,8,0.1\r\nc00001,8,0.1\r\n");
  const std::string here = run_dir.string();
  const std::string elsewhere = (dir / "other-run").string();
  const char* restart = "launch failed requeued held";
  // As sinfo -N lists them: n2 in both partitions, gpu1 in the other only.
  const std::string troubled =
      "n1\tmain\tmixed\tnone\n"
      "n2\tmain\tdrained\tDuplicate jobid\n"
      "n2\tother\tdrained\tDuplicate jobid\n"
      "n3\tmain\tdown*\tNot responding\n"
      "gpu1\tother\tdraining\tKill task failed\n";
  const std::string healthy = "n1\tmain\tidle\tnone\nn2\tmain\tallocated\tnone\n";
  const std::string count = "progress: 2 of 300 cells recorded (0.7 %)";
  const std::string tasks = "progress: Slurm tasks of this run directory: ";
  const std::string n2_drained =
      "progress: node n2 is drained (Reason: Duplicate jobid): it takes no task until scontrol "
      "update nodename=n2 state=resume";
  const std::string held_12_3 =
      "progress: held in Slurm: 12_3 (launch failed requeued held): it runs only after scontrol "
      "release 12_3";
  const std::string running = task(12, 0, "RUNNING", "None", here);

  struct Case {
    const char* what;
    Words arguments;
    std::vector<std::string> queues;  // what squeue answers, call after call
    std::string nodes;
    int exit_code;
    std::vector<std::string> lines;
    std::size_t squeue_calls;
    std::size_t sinfo_calls;
  };
  const Case cases[] = {
      {"held after a controller restart and by the user: a line each reason",
       {"0"},
       {running + task(12, 3, "PENDING", restart, here) + task(12, 7, "PENDING", restart, here) +
        task(13, 1, "PENDING", "JobHeldUser", here)},
       healthy,
       0,
       {count,
        tasks + "1 running, 2 pending (launch failed requeued held), 1 pending (JobHeldUser)",
        "progress: held in Slurm: 12_3 12_7 (launch failed requeued held): they run only after "
        "scontrol release 12_3,12_7",
        "progress: held in Slurm: 13_1 (JobHeldUser): it runs only after scontrol release 13_1"},
       1,
       1},
      {"held by an administrator; another run directory's held task not named",
       {"0"},
       {task(14, 2, "PENDING", "JobHeldAdmin", here) +
        task(60, 1, "PENDING", "JobHeldUser", elsewhere)},
       healthy,
       0,
       {count, tasks + "1 pending (JobHeldAdmin)",
        "progress: held in Slurm: 14_2 (JobHeldAdmin): it runs only after scontrol release 14_2 "
        "by a Slurm administrator"},
       1,
       1},
      {"held after too many requeues",
       {"0"},
       {running + task(15, 0, "PENDING", "JobHoldMaxRequeue", here) +
        task(15, 2, "PENDING", "JobHoldMaxRequeue", here)},
       healthy,
       0,
       {count, tasks + "1 running, 2 pending (JobHoldMaxRequeue)",
        "progress: held in Slurm: 15_0 15_2 (JobHoldMaxRequeue): they run only after scontrol "
        "release 15_0,15_2"},
       1,
       1},
      {"requeued, waiting for the begin time",
       {"0"},
       {task(12, 4, "PENDING", "BeginTime", here) + task(12, 5, "PENDING", "BeginTime", here) +
        running},
       healthy,
       0,
       {count, tasks + "2 pending (BeginTime), 1 running",
        "progress: requeued in Slurm: 12_4 12_5 (BeginTime): they start by themselves within "
        "about 2 minutes"},
       1,
       1},
      {"drained and down nodes of the tasks' partition, each once",
       {"0"},
       {running + task(12, 1, "PENDING", "Resources", here)},
       troubled,
       0,
       {count, tasks + "1 running, 1 pending (Resources)", n2_drained,
        "progress: node n3 is down (Reason: Not responding): it takes no task until scontrol "
        "update nodename=n3 state=resume"},
       1,
       1},
      {"the nodes of the partition the tasks run in, not those of the default one",
       {"0"},
       {task(20, 0, "RUNNING", "None", here, "other")},
       troubled,
       0,
       {count, tasks + "1 running", n2_drained,
        "progress: node gpu1 is draining (Reason: Kill task failed): it takes no task until "
        "scontrol update nodename=gpu1 state=resume"},
       1,
       1},
      {"nothing held or drained",
       {"0"},
       {running + task(12, 1, "PENDING", "Resources", here)},
       healthy,
       0,
       {count, tasks + "1 running, 1 pending (Resources)"},
       1,
       1},
      {"no tasks of this run directory: no node asked about",
       {"0"},
       {task(60, 0, "PENDING", "JobHeldUser", elsewhere)},
       troubled,
       0,
       {count},
       1,
       0},
      {"--wait while a task runs, then stops when every one left is held",
       {"--wait", "1"},
       {running + task(12, 3, "PENDING", restart, here) +
            task(60, 0, "RUNNING", "None", elsewhere),
        task(12, 3, "PENDING", restart, here) + task(60, 0, "RUNNING", "None", elsewhere), ""},
       healthy,
       1,
       {count, tasks + "1 running, 1 pending (launch failed requeued held)", held_12_3,
        tasks + "1 pending (launch failed requeued held)", held_12_3, count},
       2,
       2},
      {"--wait stops at once when every task is held, nodes named too",
       {"--wait", "1"},
       {task(12, 3, "PENDING", restart, here), ""},
       troubled,
       1,
       {tasks + "1 pending (launch failed requeued held)", held_12_3, n2_drained,
        "progress: node n3 is down (Reason: Not responding): it takes no task until scontrol "
        "update nodename=n3 state=resume",
        count},
       1,
       1},
      {"--wait stops at once when the tasks left are held after too many requeues",
       {"--wait", "1"},
       {task(15, 0, "PENDING", "JobHoldMaxRequeue", here) +
            task(13, 1, "PENDING", "JobHeldUser", here),
        ""},
       healthy,
       1,
       {tasks + "1 pending (JobHoldMaxRequeue), 1 pending (JobHeldUser)",
        "progress: held in Slurm: 15_0 (JobHoldMaxRequeue): it runs only after scontrol release "
        "15_0",
        "progress: held in Slurm: 13_1 (JobHeldUser): it runs only after scontrol release 13_1",
        count},
       1,
       1},
      {"--wait goes on while tasks wait for their begin time",
       {"--wait", "1"},
       {task(12, 4, "PENDING", "BeginTime", here), ""},
       healthy,
       1,
       {count, tasks + "1 pending (BeginTime)",
        "progress: requeued in Slurm: 12_4 (BeginTime): it starts by itself within about 2 "
        "minutes",
        count},
       2,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* file : {"squeue.log", "sinfo.log", "queue.after", "queue.after.after"}) {
      fs::remove(slurm / file);
    }
    std::string name = "queue";
    for (const std::string& queued : c.queues) {
      write_file(slurm / name, queued);
      name += ".after";
    }
    write_file(slurm / "sinfo", c.nodes);
    RunResult result = script("progress.sh", c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.standard_output << result.standard_error;
    // --wait ends with the run's account.
    std::vector<std::string> lines = c.lines;
    if (c.arguments.front() == "--wait") {
      lines.push_back("summary: 300 cells: 2 recorded, 0 failed, 298 left");
      lines.push_back(
          "summary: 0 attempts (0 skipped as recorded earlier) in 0 cell logs, 0.0 s of cell time "
          "over 0.0 s from the first start to the last end");
    }
    EXPECT_EQ(lines_of(result.standard_output), lines);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(calls_of("squeue"), c.squeue_calls);
    EXPECT_EQ(calls_of("sinfo"), c.sinfo_calls);
  }
}

}  // namespace
}  // namespace core::testing
