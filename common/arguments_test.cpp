/*
 * Checks word splitting at two levels: a table calls word_of directly with pieces and a word
 * number, and a fixture test sets arguments on its memory object and reads them back through
 * argument. Results are turned into std::string, so a missing word compares equal to "".
 */
#include "common/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/memory_platform_test.h"
#include "testing/text.h"

namespace core {
namespace {

std::string word(std::vector<const char*> pieces, int n) {
  return as_string(word_of(pieces, n));
}

TEST(WordOf, Table) {
  // Declared before the table because two rows keep its c_str() pointer, not a copy; 300 bytes is
  // 45 more than a word can hold.
  const std::string longer(300, 'w');
  struct Case {
    const char* what;
    std::vector<const char*> pieces;
    int n;
    std::string word;
  } cases[] = {
      {"blanks and tabs split", {"  a\tb   c "}, 1, "a"},
      {"blanks and tabs split", {"  a\tb   c "}, 2, "b"},
      {"blanks and tabs split", {"  a\tb   c "}, 3, "c"},
      {"past the last word", {"  a\tb   c "}, 4, ""},
      {"every control character splits", {"x\x01y\x1fz\rw\nv"}, 5, "v"},
      {"no tail", {}, 1, ""},
      {"an empty tail", {""}, 1, ""},
      {"a blank in front", {" core.dat"}, 1, "core.dat"},
      {"a blank in front", {" core.dat"}, 2, ""},
      {"n of 0", {"a b"}, 0, ""},
      {"n below 0", {"a b"}, -1, ""},
      {"punctuation is ordinary", {"x.dat,1;2=3"}, 1, "x.dat,1;2=3"},
      {"quotation marks are ordinary", {" \"my file.dat\""}, 1, "\"my"},
      {"quotation marks are ordinary", {" \"my file.dat\""}, 2, "file.dat\""},
      {"bytes from 127 up are ordinary", {"\x7f\x80\xff"}, 1, "\x7f\x80\xff"},
      {"pieces join with a blank", {"a", "b c", "", "d"}, 1, "a"},
      {"pieces join with a blank", {"a", "b c", "", "d"}, 3, "c"},
      {"pieces join with a blank", {"a", "b c", "", "d"}, 4, "d"},
      {"pieces join with a blank", {"a", "b c", "", "d"}, 5, ""},
      {"a long word keeps its first 255", {longer.c_str(), "next"}, 1, std::string(255, 'w')},
      {"a long word keeps its first 255", {longer.c_str(), "next"}, 2, "next"},
  };
  // A failed row does not stop the others, so the message has to name the row and its n.
  for (const Case& c : cases) EXPECT_EQ(word(c.pieces, c.n), c.word) << c.what << ", n " << c.n;
}

using Argument = MemoryPlatformTest;

// Arguments set as separate strings come back as words 1 and 2, and asking for a third gives an
// empty text, not an error. Number 0 never reaches the splitting.
TEST_F(Argument, ReadsThePlatformsTail) {
  memory.set_arguments({"core.dat", "x"});
  EXPECT_EQ(as_string(argument(1)), "core.dat");
  EXPECT_EQ(as_string(argument(2)), "x");
  EXPECT_EQ(as_string(argument(3)), "");
  EXPECT_EQ(as_string(argument(0)), "/memory/program");
}

}  // namespace
}  // namespace core
