// The pack reader over archives made here byte by byte, fed in pieces of
// every size: what members it hands on, and why a pack is torn.
#include "corerun/tar_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace core {
namespace {

// A ustar header and the member's bytes, padded to whole blocks.
std::string member(const std::string& name, const std::string& data, char type = '0',
                   const std::string& prefix = "") {
  std::string header(512, '\0');
  header.replace(0, name.size(), name);
  char size[13];
  std::snprintf(size, sizeof size, "%011o", static_cast<unsigned>(data.size()));
  header.replace(124, 11, size);
  header[156] = type;
  header.replace(257, 6, std::string("ustar\0", 6));
  header.replace(345, prefix.size(), prefix);
  std::string padded = data;
  padded.resize((data.size() + 511) / 512 * 512, '\0');
  return header + padded;
}

const std::string end_blocks(1024, '\0');

struct Seen final : TarVisitor {
  std::vector<std::string> events;
  void member_start(const TarMember& m) override {
    events.push_back("start " + std::string(m.name.data(), m.name.size()) + " " +
                     std::to_string(m.size) + (m.is_plain_file ? " plain" : ""));
    events.push_back("");
  }
  void member_bytes(Text bytes) override { events.back() += std::string(bytes.data(), bytes.size()); }
  void member_end() override { events.push_back("end"); }
};

struct Outcome {
  std::vector<std::string> events;
  TarState state;
  std::string why;
};

Outcome read(const std::string& bytes, size_t piece) {
  Seen seen;
  TarReader reader(seen);
  for (size_t at = 0; at < bytes.size(); at += piece) {
    reader.feed(Text(bytes.data() + at, std::min(piece, bytes.size() - at)));
  }
  const TarState state = reader.finish();
  return {seen.events, state, std::string(reader.why().data(), reader.why().size())};
}

TEST(TarReaderTest, MembersComeWholeInPiecesOfAnySize) {
  const std::string pack = member("c1.txt", "3\n20\n") + member("c1.log", std::string(700, 'v')) +
                           member("empty.m", "") + end_blocks + "whatever follows";
  const std::vector<std::string> expected = {
      "start c1.txt 5 plain", "3\n20\n", "end", "start c1.log 700 plain", std::string(700, 'v'),
      "end", "start empty.m 0 plain", "", "end"};
  for (size_t piece : {1u, 7u, 511u, 512u, 513u, 4096u, 100000u}) {
    const Outcome got = read(pack, piece);
    EXPECT_EQ(got.state, TarState::whole) << piece;
    EXPECT_EQ(got.events, expected) << piece;
  }
}

TEST(TarReaderTest, OnlyPlainFilesWithoutAPrefixAreCellMembers) {
  const std::string pack = member("d", "", '5') + member("c1.m", "x", '0', "sub") +
                           member("c2.m", "x", '\0') + end_blocks;
  const Outcome got = read(pack, 512);
  EXPECT_EQ(got.state, TarState::whole);
  EXPECT_EQ(got.events, (std::vector<std::string>{"start d 0", "", "end", "start c1.m 1", "x",
                                                  "end", "start c2.m 1 plain", "x", "end"}));
}

TEST(TarReaderTest, ATornPackSaysWhereItEnds) {
  const std::string one = member("c1.txt", std::string(600, 't'));
  std::string not_tar = member("c1.txt", "x");
  not_tar[257] = 'X';
  std::string bad_size = member("c1.txt", "x");
  bad_size[124] = '9';
  const struct {
    const char* what;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"nothing", "", "it ends before the end of the archive"},
      {"half a header", one.substr(0, 300), "it ends before the end of the archive"},
      {"inside the data", one.substr(0, 700), "it ends inside c1.txt"},
      {"inside the padding", one.substr(0, 1100), "it ends inside c1.txt"},
      {"no end blocks", one, "it ends before the end of the archive"},
      {"one end block", one + std::string(512, '\0'), "it ends before the end of the archive"},
      {"a block after a zero block", std::string(512, '\0') + one, "a zero block inside the archive"},
      {"not ustar", not_tar + end_blocks, "not a tar"},
      {"a size not in octal", bad_size + end_blocks, "not a tar"},
      {"inside a member without a name", member("", "abc").substr(0, 514), "it ends inside a member"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {1u, 512u, 4096u}) {
      const Outcome got = read(c.bytes, piece);
      EXPECT_EQ(got.state, TarState::torn) << c.what;
      EXPECT_EQ(got.why, c.why) << c.what;
    }
  }
}

TEST(TarReaderTest, SizesWithBlanksAndNulsAroundThem) {
  std::string pack = member("c1.m", "abc");
  pack.replace(124, 12, std::string("  3 \0\0\0\0\0\0\0\0", 12));
  const Outcome got = read(pack + end_blocks, 512);
  EXPECT_EQ(got.state, TarState::whole);
  EXPECT_EQ(got.events, (std::vector<std::string>{"start c1.m 3 plain", "abc", "end"}));
}

}  // namespace
}  // namespace core
