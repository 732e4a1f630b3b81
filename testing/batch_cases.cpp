#include "testing/batch_cases.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

namespace core::testing {
namespace {

// A stem of `length` characters made of the letters of "cell".
std::string stem_of_length(std::size_t length) {
  std::string stem;
  while (stem.size() < length) stem += "cell"[stem.size() % 4];
  return stem;
}

// The longest line is the .asc line: 43 characters and the point and the
// stem twice.
constexpr std::size_t fixed_part = 43;

// "/" on both: sh reads "\\" as a quote, so a stem may not hold one, and
// Windows takes "/" between directories as well.
std::string separator(Shell) { return "/"; }

}  // namespace

std::string point_of_length(std::size_t length) {
  std::string point = length % 2 == 0 ? "10" : "1";
  while (point.size() < length) point += ",1";
  return point;
}

std::string normal_content(const std::string& point, const std::string& stem) {
  const std::string prefix = "qhalf s Fp H" + point + " < " + stem + ".h | qhull ";
  return "REM final input file for qhull\r\n" +                //
         prefix + " m > " + stem + ".m\r\n" +                  //
         prefix + " p > " + stem + ".txt\r\n" +                //
         prefix + " s Fa p Tv > " + stem + ".asc\r\n";
}

const std::string error_content = "REM final input file for qhull\r\nREM core not found!\r\n";

std::string stem_of(const std::string& name) {
  std::string stem = name;
  const std::size_t point = stem.find('.');
  if (point != std::string::npos) stem.erase(point, 4);
  return stem;
}

std::string batch_name_of(const std::string& stem) {
  std::string batch = stem;
  if (batch.size() >= 8) batch.erase(7, 1);
  return batch + "_.bat";
}

std::vector<CoreCase> accepted_cases(Shell shell) {
  const std::string sep = separator(shell);
  std::vector<CoreCase> cases = {
      {"cell7.cor", "0.25,0.5,0.75"},
      {"cell", "1"},                          // no extension: the name is the stem
      {".cor", "0.5,1"},                      // an empty stem
      {"Cell_Z-9.cor", "-1,+2,-3"},
      {"a+b@c.cor", "1e5,-2.5E-3,.5e+2"},
      {"-lead.cor", "-.5,+.5,5."},            // a leading "-" is no option in a redirection
      {"x~y.cor", "1,2,3"},                   // "~" inside a word is no home directory
      {"v1.2.cor.cor", "0"},                  // "." in the stem: "v1" and "2.cor"
      {"sub" + sep + "cell.cor", "0.25,0.5,0.75"},
      {"sub" + sep + "deeper" + sep + "c.cor", "1,1,1"},
      {"cell.cor", "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"},
      {"cell.cor", "123456789012345678901234567890123456789"},
      {"cell.cor", "1E38,1e-63,-0.00000000000000000000000000000000000001"},
      // The .asc line exactly 255 characters long, with a short and a long stem.
      {"cell.cor", point_of_length(255 - fixed_part - 2 * 4)},
      {stem_of_length(60) + ".cor", point_of_length(255 - fixed_part - 2 * 60)},
  };
  if (shell == Shell::sh) {
    cases.push_back({"c\xC3\xA9ll\xE2\x82\xAC.cor", "1,2,3"});  // bytes from 0x80 up: UTF-8
    cases.push_back({"c\xE9ll\xFF.cor", "1,2,3"});                // and not UTF-8
    cases.push_back({"a:b@c.cor", "1,2"});         // ":" is a plain character to sh
    cases.push_back({"sub/x:~y.cor", "1"});        // "~" after ":" outside an assignment
  }
  // Not for cmd: bytes from 0x80 up. corebat.exe names its files in the
  // ANSI code page, while cmd reads a batch file in the console's code page;
  // such a stem means the same file only where the two agree.
  return cases;
}

std::vector<CoreCase> generated_cases(Shell shell, std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  auto below = [&random](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string marks = shell == Shell::sh ? "_-+@:~" : "_-+@~";
  auto digits = [&](std::size_t most) {
    std::string text;
    for (std::size_t k = 1 + below(most); k > 0; --k) text += static_cast<char>('0' + below(10));
    return text;
  };
  auto coordinate = [&]() {
    std::string number = below(3) == 0 ? "" : below(2) == 0 ? "-" : "+";
    switch (below(3)) {
      case 0: number += digits(6); break;
      case 1: number += digits(4) + "." + (below(2) == 0 ? digits(5) : ""); break;
      default: number += "." + digits(5); break;
    }
    if (below(3) == 0) {
      number += below(2) == 0 ? "e" : "E";
      if (below(2) == 0) number += below(2) == 0 ? "-" : "+";
      number += std::to_string(below(21));
    }
    return number;
  };
  std::vector<CoreCase> cases;
  while (cases.size() < count) {
    // The stem: up to three directories (none starts with "."), each
    // character a letter, digit, mark or byte from 0x80 up, no "~" first.
    std::string stem;
    const std::size_t parts = 1 + (below(4) == 0 ? below(3) : 0);
    for (std::size_t part = 0; part < parts; ++part) {
      if (part > 0) stem += separator(shell);
      for (std::size_t k = 1 + below(part + 1 == parts ? 40 : 8); k > 0; --k) {
        const std::size_t kind = below(10);
        if (kind < 6) {
          stem += letters[below(letters.size())];
        } else if (kind < 9) {
          stem += marks[below(marks.size())];
        } else if (shell == Shell::sh) {
          stem += static_cast<char>(0x80 + below(0x80));
        } else {
          stem += letters[below(letters.size())];  // cmd: bytes from 0x80 up are in the table
        }
      }
    }
    if (stem.size() > 60 || stem.front() == '~') continue;
    // The point: up to 40 coordinates, as long as the lines allow.
    std::string point = coordinate();
    for (std::size_t k = below(below(2) == 0 ? 40 : 4); k > 0; --k) point += "," + coordinate();
    if (fixed_part + point.size() + 2 * stem.size() > 255) continue;
    cases.push_back({stem + ".cor", point});
  }
  return cases;
}

std::vector<CoreCase> hostile_cases(Shell shell) {
  const std::string good = "0.25,0.5,0.75";
  std::vector<CoreCase> cases = {
      // Names that would run commands under sh.
      {"c;touch${IFS}PWNED;.cor", good},
      {"c`touch${IFS}PWNED`.cor", good},
      {"c$(touch${IFS}PWNED).cor", good},
      {"c&touch${IFS}PWNED&.cor", good},
      {"c|tee${IFS}PWNED|.cor", good},
      {"c>PWNED.cor", good},
      {"c<c.cor", good},
      {"c'x'.cor", good},
      {"c\"x\".cor", good},
      {"c*.cor", good},
      {"c?.cor", good},
      {"c[ab].cor", good},
      {"#c.cor", good},
      {"c#d.cor", good},
      {"c!d.cor", good},
      {"c=d.cor", good},
      {"{c,d}.cor", good},
      {"~c.cor", good},
      {"c$HOME.cor", good},
      {"c(d).cor", good},
      {"c,d.cor", good},
      {"c%PATH%.cor", good},
      {"c^d.cor", good},
      {"back\\slash.cor", good},  // a quote to sh: it would read "backslash.h"
      // First lines that would split, move or change the H option.
      {"cell.cor", " 1, 2, 3"},
      {"cell.cor", "2E$1F,0,0"},
      {"cell.cor", "1,2;touch${IFS}PWNED"},
      {"cell.cor", "1`touch${IFS}PWNED`"},
      {"cell.cor", "$(touch${IFS}PWNED)"},
      {"cell.cor", "1,2&touch${IFS}PWNED"},
      {"cell.cor", "1|tee${IFS}PWNED"},
      {"cell.cor", "1>PWNED"},
      {"cell.cor", "1,2 #"},
      {"cell.cor", "'1'"},
      {"cell.cor", "1*"},
      {"cell.cor", "1?"},
      {"cell.cor", "[1]"},
      {"cell.cor", "1,2,3\t"},
      {"cell.cor", "1,2,"},
      {"cell.cor", ""},
      {"cell.cor", "1e64"},
      {"cell.cor", "0x10"},
      {"cell.cor", "1%PATH%"},
      // One character more than a line may hold: the cut would move the
      // redirection (">cell.as") or drop it.
      {"cell.cor", point_of_length(256 - fixed_part - 2 * 4)},
      {stem_of_length(60) + ".cor", point_of_length(256 - fixed_part - 2 * 60)},
      {"cell.cor", point_of_length(240)},
  };
  // On Windows, names with these characters are no file names: the batch
  // file could not be made at all.
  if (shell == Shell::cmd) {
    std::erase_if(cases, [](const CoreCase& c) {
      return c.name.find_first_of("*?<>|\":/") != std::string::npos;
    });
  }
  return cases;
}

std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      tree[path] = "<dir>";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      tree[path].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return tree;
}

std::string expected_qhalf_log(const std::string& point) {
  const std::string call = "[qhalf][s][Fp][H" + point + "]\n";
  return call + call + call;
}

std::string expected_qhull_log() { return "[qhull][m]\n[qhull][p]\n[qhull][s][Fa][p][Tv]\n"; }

std::string expected_result(const std::string& halfspaces) {
  return "qhull\nqhalf\n" + halfspaces;
}

void expect_ran_as_meant(const std::filesystem::path& work, const std::filesystem::path& logs,
                         std::map<std::string, std::string> before, bool ran,
                         const std::string& stem, const std::string& point,
                         const std::string& halfspaces) {
  std::map<std::string, std::string> expected_logs;
  if (ran) {
    for (const char* ext : {".m", ".txt", ".asc"}) before[stem + ext] = expected_result(halfspaces);
    expected_logs = {{"qhalf.log", expected_qhalf_log(point)}, {"qhull.log", expected_qhull_log()}};
  }
  EXPECT_EQ(tree_of(work), before);
  EXPECT_EQ(tree_of(logs), expected_logs);
}

}  // namespace core::testing
