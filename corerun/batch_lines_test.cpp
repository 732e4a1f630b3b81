// The runner's reading of a batch file's command lines: corebat's lines
// are pipelines it can set up, and every line of another shape (one a
// shell would read differently, or read as more than a pipeline) is
// refused before anything runs.
#include "corerun/batch_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace core {
namespace {

std::string shape(const BatchLine& line) {
  std::string text;
  for (int c = 0; c < line.count; ++c) {
    if (c > 0) text += " | ";
    for (int w = 0; w < line.commands[c].count; ++w) {
      if (w > 0) text += ' ';
      text += '[' + std::string(line.commands[c].words[w].data(), line.commands[c].words[w].size()) + ']';
    }
  }
  text += " <" + std::string(line.input.data(), line.input.size());
  text += " >" + std::string(line.output.data(), line.output.size());
  return text;
}

TEST(BatchLinesTest, CorebatsLinesArePipelinesOfTheirWords) {
  struct Case {
    const char* line;
    const char* shape;
  } cases[] = {
      {"qhalf s Fp H0.25,0.5,0.75 < cell7.h | qhull  m > cell7.m",
       "[qhalf] [s] [Fp] [H0.25,0.5,0.75] | [qhull] [m] <cell7.h >cell7.m"},
      {"qhalf s Fp H-1.5e+3,0,2 < c_1.h | qhull  s Fa p Tv > c_1.asc",
       "[qhalf] [s] [Fp] [H-1.5e+3,0,2] | [qhull] [s] [Fa] [p] [Tv] <c_1.h >c_1.asc"},
      {"qhull p", "[qhull] [p] < >"},
      {"  qhalf < in.h  |  qhull", "[qhalf] | [qhull] <in.h >"},
  };
  for (const Case& c : cases) {
    BatchLine line;
    Text why;
    ASSERT_TRUE(read_batch_line(c.line, &line, &why)) << c.line << ": " << why.data();
    EXPECT_EQ(shape(line), c.shape) << c.line;
  }
}

TEST(BatchLinesTest, EveryOtherShapeIsRefused) {
  const char* lines[] = {
      "",                                          // nothing to run
      "qhalf Fp < c.h | rm -rf x",                 // another program
      "/usr/bin/qhull p",                          // a path, not a name on PATH
      "qhalf Fp < c.h | qhull m > c.m; touch x",   // a second command
      "qhalf Fp < c.h | qhull m > c.m & touch x",
      "qhalf Fp < c.h && qhull m",
      "qhalf $HOME < c.h | qhull m",               // expansions
      "qhalf `id` < c.h | qhull m",
      "qhalf %PATH% < c.h | qhull m",
      "qhalf H\"1\" < c.h | qhull m",              // quotes
      "qhalf Fp < ../c.h | qhull m",               // files outside the worker's directory
      "qhalf Fp < /etc/passwd | qhull m",
      "qhalf Fp < c.h | qhull m > .profile",
      "qhalf Fp < -c.h | qhull m",
      "qhalf Fp < c.h | qhull m >> c.m",           // append
      "qhalf Fp < c.h | qhull m 2> c.e",
      "qhalf Fp < c.h | qhull m > c.m > d.m",
      "qhalf Fp < c.h | qhull m > c.m | qhull p",
      "qhalf Fp | qhull m < c.h",                  // input of a later program
      "qhalf < c.h Fp | qhull m",
      "qhalf Fp > c.m < c.h",                      // the input after the output
      "qhalf Fp < c.h |",
      "qhalf Fp < c.h | | qhull m",
      "qhalf Fp <",
      "qhalf\tFp",                                 // a tab is no blank here
      "qhalf <c.h|qhull m",                        // nor is nothing
      "qhalf Fp < c.h | qhull m\r",                // a CR left in the line
      "qhull a b c d e f g h i j k l m n o p",     // more words than fit
      "qhull | qhull | qhull | qhull | qhull",
  };
  for (const char* text : lines) {
    BatchLine line;
    Text why;
    EXPECT_FALSE(read_batch_line(text, &line, &why)) << "'" << text << "' read as " << shape(line);
    EXPECT_FALSE(why.empty()) << text;
  }
}

TEST(BatchLinesTest, RemarksAreTheRemLines) {
  EXPECT_TRUE(is_remark("REM final input file for qhull"));
  EXPECT_TRUE(is_remark("REM"));
  EXPECT_FALSE(is_remark("REMARK"));
  EXPECT_FALSE(is_remark("rem x"));
  EXPECT_FALSE(is_remark(" REM x"));
}

}  // namespace
}  // namespace core
