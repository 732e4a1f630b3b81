/*
 * Tables of lines drive the splitter, the number check built on it and the cut at a line feed. The
 * first table pins the pieces given to the callback, so the second need only compare verdicts. A
 * failed row prints its line.
 */
#include "corebat/point.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/text.h"

namespace core {
namespace {

using Coordinates = std::vector<std::string>;

TEST(Point, SplitsAtEveryComma) {
  struct Case {
    const char* line;
    Coordinates coordinates;
  } cases[] = {
      {"1.5,2,3", {"1.5", "2", "3"}},
      {"1.5", {"1.5"}},
      {",2,3", {"", "2", "3"}},
      {"1,,2", {"1", "", "2"}},
      {"1,2,", {"1", "2", ""}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    Coordinates seen;
    EXPECT_TRUE(all_coordinates(c.line, [&](Text coordinate) {
      seen.push_back(as_string(coordinate));
      return true;
    }));
    EXPECT_EQ(seen, c.coordinates) << c.line;
  }
  // The first coordinate not accepted ends the walk.
  Coordinates seen;
  EXPECT_FALSE(all_coordinates("1,x,3", [&](Text coordinate) {
    seen.push_back(as_string(coordinate));
    return coordinate != "x";
  }));
  // The refused "x" is listed because it is stored before the verdict; "3" is never handed over.
  EXPECT_EQ(seen, (Coordinates{"1", "x"}));
}

TEST(Point, IsAListOfNumbers) {
  struct Case {
    const char* line;
    // An empty line has no character for the filter to refuse, so it fails as one empty
    // coordinate; "2E$1F" stops at the filter, before number_check sees it.
    bool accepted;
  } cases[] = {
      {"0.25,0.5,0.75", true}, {"-.5,+.5,5.", true}, {"1e5,-2.5E-3,.5e+2", true},
      {".", true},             {"1", true},          {"", false},
      {"1,,2", false},         {"1,2,", false},       {" 1,2", false},
      {"1 ,2", false},         {"2E$1F", false},     {"1E$10", false},
      {"0x10", false},         {"1,2;x", false},      {"1e39", false},
      {"1.2.3", false},        {"1\t", false},        {"1,2\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_list_of_numbers(c.line), c.accepted) << c.line;
}

TEST(Point, CutAtTheFirstLineFeed) {
  struct Case {
    const char* line;
    // Without a line feed nothing may go; with one in front nothing may stay.
    const char* point;
  } cases[] = {{"1,2,3\n4,5,6\n", "1,2,3"}, {"1,2,3", "1,2,3"}, {"\n1,2", ""}};
  for (const Case& c : cases) {
    LineText line;
    store(c.line, line);
    cut_at_line_feed(line);
    EXPECT_EQ(as_string(line), c.point) << c.line;
  }
}

}  // namespace
}  // namespace core
