// gen.sh, which makes a run directory's cells: its layout in shards with
// one inputs.tar each, the bytes of a cell's core and halfspace files
// against points and Delaunay neighbours worked out here, its refusal of
// bad sizes, and that a failed or stopped run leaves no pack half written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/tool_run.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string cell_name(int index) {
  char name[16];
  std::snprintf(name, sizeof name, "c%06d", index);
  return name;
}

struct Member {
  std::string name;
  std::string bytes;
};

std::string field(const std::string& header, std::size_t at, std::size_t size) {
  const std::string text = header.substr(at, size);
  return text.substr(0, text.find('\0'));
}

// The members of a POSIX tar (ustar): each a regular file with a bare name
// and a right checksum; zero blocks to the end of the archive.
std::vector<Member> ustar_members(const std::string& tar) {
  std::vector<Member> members;
  EXPECT_EQ(tar.size() % 512, 0u);
  std::size_t at = 0;
  while (at + 512 <= tar.size()) {
    const std::string header = tar.substr(at, 512);
    if (header == std::string(512, '\0')) break;
    Member member{field(header, 0, 100), ""};
    SCOPED_TRACE(member.name);
    EXPECT_EQ(header.substr(257, 8), std::string("ustar\0" "00", 8));
    EXPECT_EQ(header[156], '0');
    EXPECT_EQ(field(header, 345, 155), "");  // no prefix: the name is bare
    EXPECT_EQ(member.name.find('/'), std::string::npos);
    unsigned long sum = 0;
    for (std::size_t i = 0; i < 512; ++i) {
      sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    }
    EXPECT_EQ(std::strtoul(field(header, 148, 8).c_str(), nullptr, 8), sum);
    const std::size_t size = std::strtoul(field(header, 124, 12).c_str(), nullptr, 8);
    EXPECT_LE(at + 512 + size, tar.size());
    member.bytes = tar.substr(at + 512, size);
    members.push_back(member);
    at += 512 + (size + 511) / 512 * 512;
  }
  EXPECT_GE(tar.size() - at, 1024u) << "no end of archive";
  EXPECT_EQ(tar.find_first_not_of('\0', at), std::string::npos);
  return members;
}

std::vector<std::string> names_of(const std::vector<Member>& members) {
  std::vector<std::string> names;
  for (const Member& member : members) names.push_back(member.name);
  return names;
}

const char* const box_planes = "-1 0 0 0\n1 0 0 -1\n0 -1 0 0\n0 1 0 -1\n0 0 -1 0\n0 0 1 -1\n";

// The first line of cell `index`'s halfspace file, for its point "X Y Z".
std::string h_title(int index, int cells, const std::string& point) {
  return "Cell " + cell_name(index) + " of " + std::to_string(cells) + ": the points closer to " +
         point + " than to its Delaunay neighbours, within the unit cube";
}

// A halfspace file: its title, dimension 4, the count of planes, that many
// planes, of which the last six are the box's; gives the others.
std::vector<std::string> bisectors_of(const std::string& h, const std::string& title) {
  EXPECT_EQ(h.substr(0, h.find('\n')), title);
  const std::vector<std::string> lines = lines_of(h);
  EXPECT_GE(lines.size(), 9u);
  if (lines.size() < 9) return {};
  EXPECT_EQ(lines[1], "4");
  EXPECT_EQ(lines[2], std::to_string(lines.size() - 3)) << "the count of planes";
  const std::string box = box_planes;
  EXPECT_EQ(h.size() >= box.size() ? h.substr(h.size() - box.size()) : h, box);
  return {lines.begin() + 3, lines.end() - 6};
}

// The core file of a point "X Y Z".
std::string core_of(const std::string& point) {
  std::string core = point;
  for (char& c : core) {
    if (c == ' ') c = ',';
  }
  return core + "\r\n";
}

class Gen : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "gen.sh is for sh";
#endif
    if (on_path("qdelaunay").empty()) GTEST_SKIP() << "qdelaunay is not installed (qhull-bin)";
    fs::create_directory(dir / "tmp");
    fs::create_directory(dir / "run");
  }

  // gen.sh in the run directory `run` (made if missing), its scratch under
  // dir/tmp, `front` first on PATH.
  RunResult gen(const std::vector<std::string>& arguments, const std::string& run = "run",
                const std::vector<std::string>& environment = {}, const std::string& front = "") {
    fs::create_directories(dir / run);
    const char* system_path = std::getenv("PATH");
    RunOptions options;
    options.environment = {"PATH=" + (front.empty() ? "" : front + ":") +
                               (system_path != nullptr ? system_path : ""),
                           "TMPDIR=" + (dir / "tmp").string(), "CELLS_PER_SHARD="};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    return core::testing::run({"sh", (fs::path(WORKFLOW_DIR) / "gen.sh").string()},
                              arguments, dir / run, options);
  }

  // A program of that name in dir/front, to come first on PATH; gives the directory.
  std::string stand_in(const std::string& program, const std::string& text) {
    const fs::path front = dir / "front";
    fs::create_directories(front);
    write_file(front / program, text);
    fs::permissions(front / program, fs::perms::owner_all);
    return front.string();
  }

  // Every file under the directory with its bytes, by its path inside.
  std::map<std::string, std::string> files_under(const fs::path& top) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      const std::string inside = fs::relative(entry.path(), top).string();
      files[inside] = entry.is_regular_file() ? read_file(entry.path()) : "(directory)";
    }
    return files;
  }

  TempDir dir;
};

// Two shards, the second of three cells: each shard holds its inputs.tar
// and cells.lst only, the tar the shard's cells' core and halfspace files in
// cell order, each core file the cell's point.
TEST_F(Gen, ShardsOfTwoThousandCellsEachWithItsInputsPacked) {
  const int cells = 2003;
  const RunResult made = gen({std::to_string(cells)});
  expect_clean_end(made);
  ASSERT_EQ(made.exit_code, 0) << made.standard_error;
  const fs::path run = dir / "run";
  EXPECT_EQ(names_in(run), (std::set<std::string>{"cells.txt", "points.xyz", "run.txt", "s000", "s001"}));
  EXPECT_TRUE(names_in(dir / "tmp").empty()) << "scratch left behind";
  EXPECT_EQ(read_file(run / "run.txt"),
            "run voronoi1-n2003-seed12345-shard2000\n"
            "generator gen.sh voronoi1: N points of the unit cube from SEED, their Voronoi cells\n"
            "cells 2003\n"
            "seed 12345\n"
            "cells-per-shard 2000\n");

  const std::vector<std::string> points = lines_of(read_file(run / "points.xyz"));
  ASSERT_EQ(points.size(), static_cast<std::size_t>(cells));
  const std::regex point_form("0\\.[0-9]{6} 0\\.[0-9]{6} 0\\.[0-9]{6}");
  for (const std::string& point : points) ASSERT_TRUE(std::regex_match(point, point_form)) << point;

  std::string listed;
  std::map<std::string, std::vector<std::string>> shard_names;
  for (int i = 0; i < cells; ++i) {
    const std::string shard = i < 2000 ? "s000" : "s001";
    listed += shard + "/" + cell_name(i) + "\n";
    shard_names[shard].push_back(cell_name(i) + ".cor");
    shard_names[shard].push_back(cell_name(i) + ".h");
  }
  EXPECT_EQ(read_file(run / "cells.txt"), listed);

  int first = 0;
  for (const auto& [shard, names] : shard_names) {
    SCOPED_TRACE(shard);
    EXPECT_EQ(names_in(run / shard), (std::set<std::string>{"inputs.tar", "cells.lst"}));
    EXPECT_EQ(read_file(run / shard / "cells.lst"), "cells of run 12345\r\n");
    const std::vector<Member> members = ustar_members(read_file(run / shard / "inputs.tar"));
    ASSERT_EQ(names_of(members), names);
    for (std::size_t m = 0; m + 1 < members.size(); m += 2) {
      const int cell = first + static_cast<int>(m / 2);
      const std::string& point = points[static_cast<std::size_t>(cell)];
      EXPECT_EQ(members[m].bytes, core_of(point)) << members[m].name;
      const std::vector<std::string> bisectors =
          bisectors_of(members[m + 1].bytes, h_title(cell, cells, point));
      EXPECT_GE(bisectors.size(), 4u) << members[m + 1].name;
    }
    first += static_cast<int>(names.size() / 2);
  }
}

// The points of 8 cells for seed 12345, as the Park-Miller generator
// (x = x * 16807 mod 2^31 - 1, a coordinate 0.(1 + x mod 999999)) draws them.
const char* const seed_12345_points[] = {
    "0.482623 0.991615 0.177652", "0.048774 0.794556 0.855109", "0.517065 0.128307 0.081304",
    "0.200203 0.427618 0.002781", "0.803388 0.321571 0.878255", "0.732122 0.312149 0.248114",
    "0.679121 0.536725 0.189401", "0.112489 0.505884 0.234236",
};

using Point = std::vector<double>;

Point parse_point(const std::string& text) {
  std::istringstream in(text);
  Point point(3);
  in >> point[0] >> point[1] >> point[2];
  return point;
}

// The Delaunay neighbours of each point: two points are neighbours when
// they lie on the sphere of four points with no other point inside.
std::vector<std::set<int>> delaunay_neighbours(const std::vector<Point>& p) {
  const std::size_t n = p.size();
  std::vector<std::set<int>> neighbours(n);
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = a + 1; b < n; ++b)
      for (std::size_t c = b + 1; c < n; ++c)
        for (std::size_t d = c + 1; d < n; ++d) {
          // The centre x: 2 (q - p[a]).x = |q|^2 - |p[a]|^2 for q = p[b], p[c], p[d].
          double m[3][4];
          const std::size_t others[3] = {b, c, d};
          for (std::size_t r = 0; r < 3; ++r) {
            const Point& q = p[others[r]];
            m[r][3] = 0;
            for (std::size_t k = 0; k < 3; ++k) {
              m[r][k] = 2 * (q[k] - p[a][k]);
              m[r][3] += q[k] * q[k] - p[a][k] * p[a][k];
            }
          }
          auto det = [&](std::size_t x, std::size_t y, std::size_t z) {
            return m[0][x] * (m[1][y] * m[2][z] - m[1][z] * m[2][y]) -
                   m[0][y] * (m[1][x] * m[2][z] - m[1][z] * m[2][x]) +
                   m[0][z] * (m[1][x] * m[2][y] - m[1][y] * m[2][x]);
          };
          const double whole = det(0, 1, 2);
          if (std::fabs(whole) < 1e-12) continue;
          const Point centre = {det(3, 1, 2) / whole, det(0, 3, 2) / whole, det(0, 1, 3) / whole};
          auto distance = [&](const Point& q) {
            double sum = 0;
            for (std::size_t k = 0; k < 3; ++k) sum += (q[k] - centre[k]) * (q[k] - centre[k]);
            return sum;
          };
          const double radius = distance(p[a]);
          bool empty = true;
          for (std::size_t e = 0; e < n; ++e) {
            if (e != a && e != b && e != c && e != d && distance(p[e]) < radius * (1 + 1e-9)) {
              empty = false;
            }
          }
          if (!empty) continue;
          for (std::size_t u : {a, b, c, d})
            for (std::size_t v : {a, b, c, d})
              if (u != v) neighbours[u].insert(static_cast<int>(v));
        }
  return neighbours;
}

// The bisector plane of p's cell against its neighbour q, as awk computes
// and prints it: (q - p).x - (|q|^2 - |p|^2) / 2 <= 0. Each product is
// rounded on its own, as awk rounds it (no fused multiply-add).
std::string bisector(const Point& p, const Point& q) {
  volatile double square[2][3];
  for (std::size_t k = 0; k < 3; ++k) {
    square[0][k] = p[k] * p[k];
    square[1][k] = q[k] * q[k];
  }
  const double pp = square[0][0] + square[0][1] + square[0][2];
  const double qq = square[1][0] + square[1][1] + square[1][2];
  char line[128];
  std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g", q[0] - p[0], q[1] - p[1], q[2] - p[2],
                -(qq - pp) / 2);
  return line;
}

using Plane = std::array<double, 4>;

Plane plane_of(const std::string& line) {
  std::istringstream in(line);
  Plane plane = {};
  in >> plane[0] >> plane[1] >> plane[2] >> plane[3];
  EXPECT_TRUE(in && (in >> std::ws).eof()) << "not four numbers: " << line;
  return plane;
}

// Whether each plane of `expected` is one of `found`, and no other is
// there: the numbers within 1e-12, as the test's own sums round otherwise
// on an x87 FPU (i386) than awk's on the build machine.
bool same_planes(const std::vector<std::string>& found, const std::vector<std::string>& expected) {
  std::vector<Plane> left;
  for (const std::string& line : found) left.push_back(plane_of(line));
  if (left.size() != expected.size()) return false;
  for (const std::string& line : expected) {
    const Plane want = plane_of(line);
    const auto match = std::find_if(left.begin(), left.end(), [&](const Plane& have) {
      for (std::size_t k = 0; k < 4; ++k) {
        if (std::fabs(have[k] - want[k]) > 1e-12) return false;
      }
      return true;
    });
    if (match == left.end()) return false;
    left.erase(match);
  }
  return true;
}

// Eight cells for a known seed: the points, each core file's bytes, and each
// halfspace file's bytes: its title, its count, the bisectors to exactly the
// point's Delaunay neighbours (in qdelaunay's order), the six box planes.
TEST_F(Gen, CellFilesOfAKnownSeedHoldItsPointsAndBisectors) {
  const int cells = 8;
  ASSERT_EQ(gen({std::to_string(cells), "12345"}).exit_code, 0);
  const fs::path run = dir / "run";
  std::string points_file;
  std::vector<Point> points;
  for (const char* point : seed_12345_points) {
    points_file += std::string(point) + "\n";
    points.push_back(parse_point(point));
  }
  EXPECT_EQ(read_file(run / "points.xyz"), points_file);
  const std::vector<std::set<int>> neighbours = delaunay_neighbours(points);

  const std::vector<Member> members = ustar_members(read_file(run / "s000" / "inputs.tar"));
  ASSERT_EQ(members.size(), 2u * cells);
  for (int i = 0; i < cells; ++i) {
    SCOPED_TRACE(cell_name(i));
    const auto at = static_cast<std::size_t>(i);
    EXPECT_EQ(members[2 * at].name, cell_name(i) + ".cor");
    EXPECT_EQ(members[2 * at].bytes, core_of(seed_12345_points[i]));
    EXPECT_EQ(members[2 * at + 1].name, cell_name(i) + ".h");
    std::vector<std::string> expected;
    for (int q : neighbours[at]) {
      expected.push_back(bisector(points[at], points[static_cast<std::size_t>(q)]));
    }
    ASSERT_GE(expected.size(), 4u);
    const std::vector<std::string> planes =
        bisectors_of(members[2 * at + 1].bytes, h_title(i, cells, seed_12345_points[i]));
    EXPECT_TRUE(same_planes(planes, expected)) << ::testing::PrintToString(planes) << "\nexpected "
                                               << ::testing::PrintToString(expected);
  }
}

// The same arguments give the same bytes in every file, even when the
// files to pack have other times, modes and owners (a tar in front of the
// real one changes them); another seed other points, and its number in the
// list files' first line.
TEST_F(Gen, SameRunTwiceSameBytes) {
  const std::string tar = on_path("tar").string();
  ASSERT_FALSE(tar.empty());
  const std::string front = stand_in(
      "tar", "#!/bin/sh\nnext=\nfor a in \"$@\"; do\n  if [ -n \"$next\" ]; then\n"
             "    touch -d @1000000000 \"$a\"/*; chmod 600 \"$a\"/*\n"
             "    chown 65534:65534 \"$a\"/* 2>/dev/null || :\n  fi\n"
             "  next=; [ \"$a\" = -C ] && next=1\ndone\nexec '" + tar + "' \"$@\"\n");
  ASSERT_EQ(gen({"2003", "99"}, "first").exit_code, 0);
  const RunResult second = gen({"2003", "99"}, "second", {}, front);
  ASSERT_EQ(second.exit_code, 0) << second.standard_error;
  const auto first = files_under(dir / "first");
  EXPECT_EQ(first.size(), 9u);
  EXPECT_TRUE(first == files_under(dir / "second"));

  ASSERT_EQ(gen({"2003"}, "other").exit_code, 0);
  EXPECT_NE(read_file(dir / "other" / "points.xyz"), first.at("points.xyz"));
  EXPECT_EQ(first.at("s001/cells.lst"), "cells of run 99\r\n");
}

// A bad size is refused before anything is written.
TEST_F(Gen, BadSizesExitTwoAndWriteNothing) {
  struct Case {
    std::vector<std::string> arguments;
    const char* shard_size;
  };
  const Case cases[] = {
      {{}, ""},           {{"0"}, ""},      {{"4"}, ""},        {{"1000001"}, ""},
      {{"x"}, ""},        {{""}, ""},       {{"-5"}, ""},       {{"12a"}, ""},
      {{"99999999999999999999"}, ""},       {{"10"}, "0"},      {{"10"}, "2001"},
      {{"10"}, "2x"},     {{"1000000"}, "999"},
      {{"10", "1x"}, ""}, {{"10", "-1"}, ""}, {{"10", "1234567890123456"}, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += "'" + argument + "' ";
    SCOPED_TRACE(shown + "CELLS_PER_SHARD=" + c.shard_size);
    const RunResult result =
        gen(c.arguments, "run", {std::string("CELLS_PER_SHARD=") + c.shard_size});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_NE(result.standard_error, "");
    EXPECT_TRUE(names_in(dir / "run").empty());
    EXPECT_TRUE(names_in(dir / "tmp").empty());
  }
}

// The largest sizes get as far as qdelaunay (one that fails here, after it
// has read the count); the smallest makes its cells.
TEST_F(Gen, SizesAtTheEdgesAreTaken) {
  const std::string count = (dir / "count").string();
  const std::string front =
      stand_in("qdelaunay", "#!/bin/sh\nsed -n 2p > '" + count + "'\nexit 1\n");
  for (const char* shard_size : {"", "1000"}) {
    SCOPED_TRACE(std::string("CELLS_PER_SHARD=") + shard_size);
    fs::remove(count);
    const RunResult result =
        gen({"1000000"}, "run", {std::string("CELLS_PER_SHARD=") + shard_size}, front);
    EXPECT_EQ(result.exit_code, 1) << result.standard_error;
    EXPECT_EQ(read_file(count), "1000000\n");
    EXPECT_TRUE(names_in(dir / "run").empty());
    EXPECT_TRUE(names_in(dir / "tmp").empty());
  }
  ASSERT_EQ(gen({"5"}).exit_code, 0);
  EXPECT_EQ(names_of(ustar_members(read_file(dir / "run" / "s000" / "inputs.tar"))).size(), 10u);
}

// A directory holds one run: gen.sh over a run of another N, seed or shard
// size refuses and changes nothing; the same run may be made again; with
// --force the old run, records and all, moves into replaced-TIME/ first,
// and not while a claim stands.
TEST_F(Gen, AnotherRunInTheDirectoryIsRefusedUnlessForced) {
  const fs::path run = dir / "run";
  ASSERT_EQ(gen({"12"}, "run", {"CELLS_PER_SHARD=5"}).exit_code, 0);
  write_file(run / "s000" / "cells.ass", "c000000,8,0.1\r\n");
  const std::string cells = read_file(run / "cells.txt");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    const char* shard_size;
  } refused[] = {
      {"another N", {"20"}, "5"},
      {"another seed", {"12", "7"}, "5"},
      {"another shard size", {"12"}, "6"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    const RunResult result =
        gen(c.arguments, "run", {std::string("CELLS_PER_SHARD=") + c.shard_size});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.standard_error.find("holds another run (12 cells, seed 12345, 5 a shard: run "
                                         "voronoi1-n12-seed12345-shard5)"),
              std::string::npos)
        << result.standard_error;
    EXPECT_EQ(read_file(run / "cells.txt"), cells);
    EXPECT_EQ(read_file(run / "s000" / "cells.ass"), "c000000,8,0.1\r\n");
  }
  // A run of an earlier gen.sh, without run.txt, is told by its cells.txt;
  // a run.txt that cannot be read is no run to write over either.
  const std::string manifest = read_file(run / "run.txt");
  fs::remove(run / "run.txt");
  const RunResult earlier = gen({"12", "7"}, "run", {"CELLS_PER_SHARD=5"});
  EXPECT_EQ(earlier.exit_code, 2);
  EXPECT_NE(earlier.standard_error.find("holds another run (12 cells, seed 12345)"), std::string::npos)
      << earlier.standard_error;
  write_file(run / "run.txt", "run voronoi1-n12\n");
  const RunResult damaged = gen({"12"}, "run", {"CELLS_PER_SHARD=5"});
  EXPECT_EQ(damaged.exit_code, 2);
  EXPECT_NE(damaged.standard_error.find("run.txt is damaged"), std::string::npos) << damaged.standard_error;
  EXPECT_EQ(read_file(run / "run.txt"), "run voronoi1-n12\n");
  EXPECT_EQ(read_file(run / "cells.txt"), cells);
  write_file(run / "run.txt", manifest);
  const RunResult again = gen({"12"}, "run", {"CELLS_PER_SHARD=5"});
  EXPECT_EQ(again.exit_code, 0) << again.standard_error;
  EXPECT_EQ(read_file(run / "s000" / "cells.ass"), "c000000,8,0.1\r\n");

  fs::create_directory(run / "lists");
  write_file(run / "lists" / "scope", "12\n");
  fs::create_directory(run / "claims");
  write_file(run / "claims" / "chunk-0", "n1 4711\n");
  EXPECT_EQ(gen({"--force", "20"}, "run", {"CELLS_PER_SHARD=5"}).exit_code, 2);
  EXPECT_EQ(read_file(run / "cells.txt"), cells);
  fs::remove_all(run / "claims");

  const RunResult forced = gen({"--force", "20"}, "run", {"CELLS_PER_SHARD=5"});
  EXPECT_EQ(forced.exit_code, 0) << forced.standard_error;
  EXPECT_EQ(lines_of(read_file(run / "cells.txt")).size(), 20u);
  EXPECT_FALSE(fs::exists(run / "s000" / "cells.ass"));
  fs::path aside;
  for (const std::string& name : names_in(run)) {
    if (name.rfind("replaced-", 0) == 0) aside = run / name;
  }
  ASSERT_FALSE(aside.empty()) << "the old run was not moved aside";
  EXPECT_EQ(read_file(aside / "cells.txt"), cells);
  EXPECT_EQ(read_file(aside / "run.txt"), manifest);
  EXPECT_EQ(read_file(aside / "lists" / "scope"), "12\n");
  EXPECT_FALSE(fs::exists(run / "lists"));
  EXPECT_NE(read_file(run / "run.txt").find("run voronoi1-n20-seed12345-shard5\n"), std::string::npos);
  EXPECT_EQ(read_file(aside / "s000" / "cells.ass"), "c000000,8,0.1\r\n");
}

// A smaller shard size, as tests of the other scripts ask for.
TEST_F(Gen, ShardSizeFromTheEnvironment) {
  ASSERT_EQ(gen({"12"}, "run", {"CELLS_PER_SHARD=5"}).exit_code, 0);
  EXPECT_EQ(names_in(dir / "run"),
            (std::set<std::string>{"cells.txt", "points.xyz", "run.txt", "s000", "s001", "s002"}));
  EXPECT_EQ(names_of(ustar_members(read_file(dir / "run" / "s002" / "inputs.tar"))),
            (std::vector<std::string>{"c000010.cor", "c000010.h", "c000011.cor", "c000011.h"}));
  EXPECT_EQ(lines_of(read_file(dir / "run" / "cells.txt"))[5], "s001/c000005");
}

// A failed step or a signal ends the run with no inputs.tar, whole or in
// part, no cells.txt and nothing left in the scratch directory.
TEST_F(Gen, FailedOrStoppedRunLeavesNoPackAndNoScratch) {
  const std::string qdelaunay = on_path("qdelaunay").string();
  struct Case {
    const char* name;
    const char* program;
    std::string text;
    int exit_code;
  };
  const Case cases[] = {
      {"qdelaunay fails", "qdelaunay", "#!/bin/sh\ncat >/dev/null\nexit 1\n", 1},
      {"tar fails half way", "tar",
       "#!/bin/sh\nwhile [ $# -gt 0 ]; do\n  case $1 in -cf) echo part > \"$2\" ;; esac\n"
       "  shift\ndone\nexit 1\n",
       1},
      {"TERM", "qdelaunay", "#!/bin/sh\nkill -TERM \"$PPID\"\nexec '" + qdelaunay + "' \"$@\"\n", 143},
      {"INT", "qdelaunay", "#!/bin/sh\nkill -INT \"$PPID\"\nexec '" + qdelaunay + "' \"$@\"\n", 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "front");
    fs::remove_all(dir / "run");
    const RunResult result = gen({"2003"}, "run", {}, stand_in(c.program, c.text));
    EXPECT_EQ(result.exit_code, c.exit_code) << result.standard_error;
    EXPECT_TRUE(names_in(dir / "tmp").empty());
    for (const auto& [inside, bytes] : files_under(dir / "run")) {
      EXPECT_EQ(inside.find("inputs.tar"), std::string::npos) << inside;
      EXPECT_NE(inside, "cells.txt");
    }
  }
}

}  // namespace
}  // namespace core::testing
