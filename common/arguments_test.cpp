#include "common/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/memory_platform.h"

namespace core {
namespace {

std::string word(std::vector<const char*> pieces, int n) {
  return std::string(word_of(pieces, n).view());
}

TEST(WordOf, SplitsAtEveryControlCharacterAndBlank) {
  const std::vector<const char*> tail = {"  a\tb   c "};
  EXPECT_EQ(word(tail, 1), "a");
  EXPECT_EQ(word(tail, 2), "b");
  EXPECT_EQ(word(tail, 3), "c");
  EXPECT_EQ(word(tail, 4), "");
  EXPECT_EQ(word({"x\x01y\x1fz\rw\nv"}, 5), "v");
}

TEST(WordOf, EmptyTailAndOutOfRange) {
  EXPECT_EQ(word({}, 1), "");
  EXPECT_EQ(word({""}, 1), "");
  EXPECT_EQ(word({" core.dat"}, 1), "core.dat");
  EXPECT_EQ(word({" core.dat"}, 2), "");
  EXPECT_EQ(word({"a b"}, 0), "");
  EXPECT_EQ(word({"a b"}, -1), "");
}

TEST(WordOf, QuotesAndPunctuationAreOrdinary) {
  EXPECT_EQ(word({"x.dat,1;2=3"}, 1), "x.dat,1;2=3");
  const std::vector<const char*> quoted = {" \"my file.dat\""};
  EXPECT_EQ(word(quoted, 1), "\"my");
  EXPECT_EQ(word(quoted, 2), "file.dat\"");
  EXPECT_EQ(word({"\x7f\x80\xff"}, 1), "\x7f\x80\xff");
}

TEST(WordOf, PiecesJoinWithABlank) {
  const std::vector<const char*> pieces = {"a", "b c", "", "d"};
  EXPECT_EQ(word(pieces, 1), "a");
  EXPECT_EQ(word(pieces, 2), "b");
  EXPECT_EQ(word(pieces, 3), "c");
  EXPECT_EQ(word(pieces, 4), "d");
  EXPECT_EQ(word(pieces, 5), "");
}

TEST(WordOf, LongWordsKeepTheirFirst255) {
  std::string longer(300, 'w');
  EXPECT_EQ(word({longer.c_str(), "next"}, 1), std::string(255, 'w'));
  EXPECT_EQ(word({longer.c_str(), "next"}, 2), "next");
}

using Argument = MemoryPlatformTest;

TEST_F(Argument, ReadsThePlatformsTail) {
  memory.set_arguments({"core.dat", "x"});
  EXPECT_EQ(std::string(argument(1).view()), "core.dat");
  EXPECT_EQ(std::string(argument(2).view()), "x");
  EXPECT_EQ(std::string(argument(3).view()), "");
  EXPECT_EQ(std::string(argument(0).view()), "/memory/program");
}

}  // namespace
}  // namespace core
