/*
 * Follows the path from a program's argument to its file names: the argument is stored, cut to its
 * stem in place, and that one stem then yields the batch name, the list name and the verdict on
 * plain words. A second test maps that verdict over single characters.
 */
#include "common/file_names.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/text.h"

namespace core {
namespace {

// Every name a program derives from its argument, from one table.
TEST(FileNames, Table) {
  // The batch name loses the stem's eighth character, whatever it is: "halfspace" gives
  // "halfspae_.bat", and "d:/work/c1" loses its second "/". Stems of seven characters or fewer
  // stay whole.
  struct Case {
    const char* argument;
    const char* stem;
    const char* batch_file;
    const char* list_file;
    bool plain;
  } cases[] = {
      {"core.dat", "core", "core_.bat", "core.ass", true},
      {"core", "core", "core_.bat", "core.ass", true},
      {"core.", "core", "core_.bat", "core.ass", true},
      {"core.data", "corea", "corea_.bat", "corea.ass", true},
      {"a.b.c", "a", "a_.bat", "a.ass", true},
      {"a.bc.d", "ad", "ad_.bat", "ad.ass", true},
      {"halfspace.dat", "halfspace", "halfspae_.bat", "halfspace.ass", true},
      {"abcdefgh", "abcdefgh", "abcdefg_.bat", "abcdefgh.ass", true},
      {"abcdefghij", "abcdefghij", "abcdefgij_.bat", "abcdefghij.ass", true},
      {"abcdefg", "abcdefg", "abcdefg_.bat", "abcdefg.ass", true},
      // The first "." and the eighth character count over the whole name.
      {"d:/work/c1.dat", "d:/work/c1", "d:/workc1_.bat", "d:/work/c1.ass", true},
      {"./core.txt", "re.txt", "re.txt_.bat", "re.txt.ass", true},
      {"dir.x\\core.dat", "dirore.dat", "dirore.at_.bat", "dirore.dat.ass", true},
      {"", "", "_.bat", ".ass", true},
      {"A-z_0+9@h:~x.cor", "A-z_0+9@h:~x", "A-z_0+9h:~x_.bat", "A-z_0+9@h:~x.ass", true},
      {"\xc3\xa9t\xc3\xa9.cor", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9_.bat",
       "\xc3\xa9t\xc3\xa9.ass", true},
      {"~home.cor", "~home", "~home_.bat", "~home.ass", false},
      {"c;touch${IFS}x;.cor", "c;touch${IFS}x;", "c;touch{IFS}x;_.bat", "c;touch${IFS}x;.ass",
       false},
      {"a&b", "a&b", "a&b_.bat", "a&b.ass", false},
      {"back\\slash.cor", "back\\slash", "back\\slsh_.bat", "back\\slash.ass", false},
  };
  for (const Case& c : cases) {
    ShortText name;
    store(c.argument, name);
    // Changes name itself, so it must come before the checks below, which all expect the stem and
    // not the argument.
    make_stem(name);
    EXPECT_EQ(as_string(name), c.stem) << c.argument;
    // The eighth character is removed from a copy, so the list name on the next line still gets
    // the full stem.
    EXPECT_EQ(as_string(batch_file_name(name)), c.batch_file) << c.argument;
    EXPECT_EQ(as_string(list_file_name(name)), c.list_file) << c.argument;
    EXPECT_EQ(is_plain_word(name), c.plain) << c.argument;
  }
}

// Every character below 0x80 that a plain word may hold, and none other.
TEST(FileNames, PlainWordCharacters) {
  std::string allowed;
  for (int byte = 1; byte < 0x80; ++byte) {
    const char c = static_cast<char>(byte);
    // The "x" in front keeps "~" from being the first character, the one place where it is
    // refused.
    if (is_plain_word(std::string("x") + c)) allowed += c;
  }
  // Bytes are tried in rising order, so the expected text must list its characters in that order
  // too.
  EXPECT_EQ(allowed,
            "+-./0123456789:@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~");
}

}  // namespace
}  // namespace core
