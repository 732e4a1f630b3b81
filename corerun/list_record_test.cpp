// The record rule, line by line: what counts as a record everywhere.
#include "corerun/list_record.h"

#include <gtest/gtest.h>

#include <string>

namespace core {
namespace {

TEST(ListRecordTest, EachLineIsARecordOrSaysWhyNot) {
  using K = ListLineKind;
  const struct {
    std::string line;  // without its LF
    bool ended;
    K kind;
  } cases[] = {
      {"c000001,24,0.3\r", true, K::record},
      {"c_1,8,1e-05\r", true, K::record},
      {"c_1,8,2.5E+03\r", true, K::record},
      // The file's last bytes without an LF: a fragment, CR or not.
      {"c000001,24,0.3\r", false, K::fragment},
      {"c000001,24,0.3", false, K::fragment},
      {"", false, K::fragment},
      {"c000001,24,0.3", true, K::not_intact},       // LF without CR
      {"c000001,24\r", true, K::not_intact},         // a field short
      {"c000001,24,0.3,1\r", true, K::not_intact},   // one too many
      {"c0-1,24,0.3\r", true, K::not_intact},
      {"c1,2x,0.3\r", true, K::not_intact},
      {"c1,24,0.3 \r", true, K::not_intact},
      {"c1,,0.3\r", true, K::not_intact},
      {",24,0.3\r", true, K::not_intact},
      {"c1,24,\r", true, K::not_intact},
      {std::string("c1,24,0.3\0", 10) + "\r", true, K::not_intact},
      {std::string("c1,24,0.3\r\r"), true, K::not_intact},
      {"\r", true, K::not_intact},
      {"", true, K::not_intact},
      // What corelist took out where it could not cut.
      {std::string(9, '\0') + "\r", true, K::taken_out},
      {std::string(9, '\0'), true, K::not_intact},
  };
  for (const auto& c : cases) {
    const ListLine read = read_list_line(Text(c.line.data(), c.line.size()), c.ended);
    EXPECT_EQ(read.kind, c.kind) << c.line << " ended " << c.ended;
  }
  const ListLine read = read_list_line("c000001,24,0.3\r", true);
  EXPECT_EQ(std::string(read.cell.data(), read.cell.size()), "c000001");
  EXPECT_EQ(std::string(read.vertices.data(), read.vertices.size()), "24");
  EXPECT_EQ(std::string(read.volume.data(), read.volume.size()), "0.3");
}

TEST(ListRecordTest, AListFileEndsWithCrLfOrNothing) {
  EXPECT_TRUE(ends_whole("", 0));
  EXPECT_TRUE(ends_whole("\r\n", 9));
  EXPECT_FALSE(ends_whole("3\n", 9));
  EXPECT_FALSE(ends_whole("3\r", 9));
  EXPECT_FALSE(ends_whole("\n", 1));
}

}  // namespace
}  // namespace core
