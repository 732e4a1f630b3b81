// Test support: the core files whose batch files the shell tests run (sh in
// batch_sh_test.cpp, Wine's cmd in batch_cmd_test.cpp), and what the
// stand-ins for qhalf and qhull must record when a batch file runs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace core::testing {

// For which command interpreter a table is made: the names that are file
// names there, with "/" (sh) or "\" (cmd) between directories. A cmd name
// is given as the Windows program sees it, in the ANSI code page 1252.
enum class Shell { sh, cmd };

// A core file: corebat's argument and the first line of the file.
struct CoreCase {
  std::string name;
  std::string point;
};

// Core files whose batch file must run the three lines exactly: every
// character class that a stem may hold, signs, exponents, many coordinates,
// and lines of exactly 255 characters.
std::vector<CoreCase> accepted_cases(Shell shell);
// `count` more of them, made at random from `seed`.
std::vector<CoreCase> generated_cases(Shell shell, std::size_t count, unsigned seed);
// Core files whose batch file must hold the error content and run nothing:
// names and first lines that a command interpreter would act on, and lines
// that would be longer than 255 characters.
std::vector<CoreCase> hostile_cases(Shell shell);

// A first line of `length` characters that is a list of numbers: "1" or
// "10", then ",1" as often as it takes.
std::string point_of_length(std::size_t length);

// The batch file's two contents, spelled out: the remark and the three
// command lines for `point` and `stem`, or the two remark lines.
std::string normal_content(const std::string& point, const std::string& stem);
extern const std::string error_content;

// The name with four characters removed from its first ".".
std::string stem_of(const std::string& name);
// The batch file's name for the stem: its 8th character dropped, "_.bat".
std::string batch_name_of(const std::string& stem);

// What the stand-ins log when the three lines ran with `point` (one line per
// call, each argument in brackets), and what each result file holds when
// qhalf read the halfspace file `halfspaces`.
std::string expected_qhalf_log(const std::string& point);
std::string expected_qhull_log();
std::string expected_result(const std::string& halfspaces);

// Every file and directory under `root` with its bytes ("<dir>" for a
// directory), by path from `root`.
std::map<std::string, std::string> tree_of(const std::filesystem::path& root);

// After a batch file ran in `work`: the tree is `before` and, when its lines
// `ran`, the three result files of `stem` (as tree_of names it), each
// holding what qhull got from qhalf, which read `halfspaces`; the stand-ins'
// logs in `logs` hold the three calls with `point`, or nothing.
void expect_ran_as_meant(const std::filesystem::path& work, const std::filesystem::path& logs,
                         std::map<std::string, std::string> before, bool ran,
                         const std::string& stem, const std::string& point,
                         const std::string& halfspaces);

}  // namespace core::testing
