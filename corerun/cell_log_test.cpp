// The cell-log rule: which lines tell an attempt, and what they tell.
#include "corerun/cell_log.h"

#include <gtest/gtest.h>

#include <string>

namespace core {
namespace {

std::string text(Text t) { return std::string(t.data(), t.size()); }

TEST(CellLogTest, AnAttemptHasSixFieldsOrSaysNothing) {
  const struct {
    const char* line;
    bool says;
    const char* exit;
    const char* reason;
  } cases[] = {
      {"s000/c1\tvm\t1766152800.25\t1.50\t0\trecorded", true, "0", "recorded"},
      {"s000/c1\tvm\t1\t2\t3\tqhull failed\textra", true, "3", "qhull failed"},
      {"s000/c1\tvm\t1\t2\t3\t", true, "3", ""},
      {"s000/c1\tvm\t1\t2\t3", false, "", ""},
      {"s000/c1", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    CellAttempt attempt;
    ASSERT_EQ(read_attempt(c.line, &attempt), c.says) << c.line;
    if (!c.says) continue;
    EXPECT_EQ(text(attempt.cell), "s000/c1");
    EXPECT_EQ(text(attempt.host), "vm");
    EXPECT_EQ(text(attempt.exit), c.exit);
    EXPECT_EQ(text(attempt.reason), c.reason);
  }
}

TEST(CellLogTest, CellLogsAreTheNamesThatEndInCells) {
  EXPECT_TRUE(is_cell_log_name("16_0.0.cells"));
  EXPECT_TRUE(is_cell_log_name("local-20261219T173306.457304302Z-13402.cells"));
  EXPECT_FALSE(is_cell_log_name(".cells"));
  EXPECT_FALSE(is_cell_log_name(".hidden.cells"));
  EXPECT_FALSE(is_cell_log_name("16_0.out"));
  EXPECT_FALSE(is_cell_log_name("16_0.cells.tmp"));
}

}  // namespace
}  // namespace core
