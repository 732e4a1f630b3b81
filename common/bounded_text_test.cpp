/*
 * Pins down the edges of the bounded texts: what is kept when a value is too long, which positions
 * count as found, and which deletions change nothing. The deletion and extension tests first store
 * a value and then change that same object, so they rely on store working.
 */
#include "common/bounded_text.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/text.h"

namespace core {
namespace {

// Taking any capacity lets the same helper read the texts of 1, 64 and 255 bytes used below.
template <int N>
std::string str(const BoundedText<N>& text) {
  return as_string(text);
}

TEST(Store, KeepsTheFirstCapacityCharacters) {
  ShortText target;
  std::string hundred(100, 'x');
  // Marks the 64th character, the last that fits, so a cut one byte too early shows.
  hundred[63] = 'L';
  store(hundred, target);
  EXPECT_EQ(str(target), hundred.substr(0, 64));
  // Storing a shorter value over a full one must shrink the length, or the old x's would show
  // behind "abc".
  store("abc", target);
  EXPECT_EQ(str(target), "abc");
  BoundedText<1> one;
  store("xy", one);
  EXPECT_EQ(str(one), "x");
}

TEST(Store, KeepsEveryByteValue) {
  std::string all;
  // The values 0 to 254 fill the text exactly, and the leading NUL shows that the length, not a
  // terminator, ends it.
  for (int c = 0; c < 255; ++c) all.push_back(static_cast<char>(c));
  LineText target;
  store(all, target);
  EXPECT_EQ(str(target), all);
}

TEST(Concatenate, CutsAt255) {
  const std::string a(200, 'a');
  const std::string b(100, 'b');
  EXPECT_EQ(str(concatenate(a, b)), a + b.substr(0, 55));
  const std::string full(255, 'f');
  EXPECT_EQ(str(concatenate(full, "more", "and more")), full);
  const std::string x(250, 'x');
  EXPECT_EQ(str(concatenate(x, "12", "345")), x + "12345");
  // After 250 and 2 characters there is room for 3: "3456" gives up its last one, and "7" finds no
  // room at all.
  EXPECT_EQ(str(concatenate(x, "12", "3456", "7")), x + "12345");
  EXPECT_EQ(str(concatenate("")), "");
}

TEST(FindFirst, Table) {
  struct Case {
    const char* needle;
    const char* text;
    int position;
  } cases[] = {
      {".", "core.dat", 5}, {".", "core", 0}, {".", ".x", 1},   {".", "a.b.c", 2},
      {".", "", 0},         {"", "abc", 0},   {"", "", 0},      {"abcd", "abc", 0},
      {"bc", "abcbc", 2},   {"C", "abc", 0},  {"abc", "abc", 1}, {"cc", "abcc", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_first(c.needle, c.text), c.position) << c.needle << " in " << c.text;
  }
}

// Index 6 with count 4 runs past the end of "abcdef" and removes just the "f", while index 7 lies
// outside and changes nothing.
TEST(DeleteChars, Table) {
  struct Case {
    const char* text;
    int index;
    int count;
    const char* result;
  } cases[] = {
      {"abcdef", 0, 4, "abcdef"}, {"abcdef", -3, 4, "abcdef"}, {"abcdef", 3, 0, "abcdef"},
      {"abcdef", 3, -1, "abcdef"}, {"abcdef", 7, 1, "abcdef"}, {"abcdef", 6, 4, "abcde"},
      {"abcdef", 2, 2, "adef"},   {"abcdef", 1, 255, ""},     {"abcdef", 3, 1000, "ab"},
      {"abcdef", 1, 1, "bcdef"},  {"", 1, 1, ""},             {"abcdefgh", 8, 1, "abcdefg"},
      {"abcdefghij", 8, 1, "abcdefgij"}, {"abcdefg", 8, 1, "abcdefg"},
  };
  for (const Case& c : cases) {
    ShortText text;
    store(c.text, text);
    delete_chars(text, c.index, c.count);
    EXPECT_EQ(str(text), c.result) << c.text << " " << c.index << " " << c.count;
  }
}

TEST(DeleteChars, CountAbove255ActsAs255) {
  LineText text;
  store(std::string(255, 'a') , text);
  // A full text is the one case where a cap below 255 would leave characters behind.
  delete_chars(text, 1, 30000);
  EXPECT_EQ(text.length, 0);
}

// The cut is by count, not by where the extension ends: in "a.bc.d" the "." is at 2, so positions
// 2 to 5 go and "ad" remains. A name without "." gives position 0, which deletes nothing.
TEST(StripExtension, Table) {
  struct Case {
    const char* name;
    const char* stem;
  } cases[] = {
      {"core.dat", "core"},   {"core", "core"},          {"core.", "core"},
      {"core.d", "core"},     {"core.data", "corea"},     {"a.b.c", "a"},
      {"a.bc.d", "ad"},       {"dir.x\\core.dat", "dirore.dat"}, {"..\\core.dat", "ore.dat"},
      {".\\core.dat", "re.dat"}, {"", ""},               {"cell7.cor", "cell7"},
  };
  for (const Case& c : cases) {
    ShortText name;
    store(c.name, name);
    strip_extension(name);
    EXPECT_EQ(str(name), c.stem) << c.name;
  }
}

}  // namespace
}  // namespace core
