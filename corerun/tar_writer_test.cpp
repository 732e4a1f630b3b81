// The pack writer's headers, read back by the pack reader and by tar.
#include "corerun/tar_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "corerun/tar_reader.h"

namespace core {
namespace {

std::string pack_of(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string pack;
  for (const auto& [name, data] : members) {
    char block[tar_block];
    EXPECT_TRUE(make_tar_header(Text(name.data(), name.size()), data.size(), 1800000000, block));
    pack.append(block, tar_block);
    pack += data;
    pack.append(static_cast<size_t>(tar_padding(data.size())), '\0');
  }
  return pack + std::string(2 * tar_block, '\0');
}

struct Members final : TarVisitor {
  std::string seen;
  void member_start(const TarMember& m) override {
    seen += std::string(m.name.data(), m.name.size()) + (m.is_plain_file ? ":" : "?");
  }
  void member_bytes(Text bytes) override { seen += std::string(bytes.data(), bytes.size()); }
  void member_end() override { seen += ";"; }
};

const std::vector<std::pair<std::string, std::string>> sample = {
    {"c1.m", std::string(512, 'm')},
    {"c1.txt", "3\n20\n"},
    {"c1.asc", ""},
    {"c1.log", std::string(1000, 'l')},
};

TEST(TarWriterTest, ThePackReaderReadsWhatItWrites) {
  Members members;
  TarReader reader(members);
  reader.feed(pack_of(sample));
  EXPECT_EQ(reader.finish(), TarState::whole) << reader.why().data();
  EXPECT_EQ(members.seen, "c1.m:" + std::string(512, 'm') + ";c1.txt:3\n20\n;c1.asc:;c1.log:" +
                              std::string(1000, 'l') + ";");
}

TEST(TarWriterTest, TarListsItsMembersWithTheirSizesAndTime) {
  if (std::system("tar --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no tar here";
  const std::string name = ::testing::TempDir() + "tar_writer_test.tar";
  std::ofstream(name, std::ios::binary) << pack_of(sample);
  const std::string command = "TZ=UTC tar -tvf " + name + " 2>&1";
  FILE* listing = popen(command.c_str(), "r");
  ASSERT_NE(listing, nullptr);
  std::string text;
  char buffer[512];
  while (size_t got = fread(buffer, 1, sizeof buffer, listing)) text.append(buffer, got);
  EXPECT_EQ(pclose(listing), 0) << text;
  std::remove(name.c_str());
  EXPECT_EQ(text,
            "-rw-r--r-- 0/0             512 2027-01-15 08:00 c1.m\n"
            "-rw-r--r-- 0/0               5 2027-01-15 08:00 c1.txt\n"
            "-rw-r--r-- 0/0               0 2027-01-15 08:00 c1.asc\n"
            "-rw-r--r-- 0/0            1000 2027-01-15 08:00 c1.log\n");
}

TEST(TarWriterTest, ANameOrSizeAHeaderCannotTellIsRefused) {
  char block[tar_block];
  EXPECT_TRUE(make_tar_header(std::string(100, 'n'), tar_max_size, 0, block));
  EXPECT_FALSE(make_tar_header(std::string(101, 'n'), 1, 0, block));
  EXPECT_FALSE(make_tar_header("", 1, 0, block));
  EXPECT_FALSE(make_tar_header("big", tar_max_size + 1, 0, block));
}

}  // namespace
}  // namespace core
