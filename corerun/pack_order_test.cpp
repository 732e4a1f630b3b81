// The newest-pack rule: the order in which packs are read, the last one
// holding a cell winning.
#include "corerun/pack_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core {
namespace {

TEST(PackOrderTest, OldestFirstAndAtOneTimeTheGreaterNameFirst) {
  struct Pack {
    int64_t time;
    const char* name;
  };
  const Pack given[] = {{30, "results-b-1.2.tar"}, {10, "results-a-1.1.tar"},
                        {30, "results-b-1.10.tar"}, {20, "results-z-1.1.tar"},
                        {30, "results-c-1.1.tar"}};
  std::vector<PackEntry> packs;
  for (const Pack& pack : given) {
    packs.push_back({pack.time, pack.name, static_cast<uint32_t>(std::string(pack.name).size())});
  }
  order_packs(packs.data(), static_cast<int>(packs.size()));
  std::vector<std::string> names;
  for (const PackEntry& pack : packs) names.emplace_back(pack.name().data(), pack.name().size());
  EXPECT_EQ(names, (std::vector<std::string>{"results-a-1.1.tar", "results-z-1.1.tar",
                                             "results-c-1.1.tar", "results-b-1.2.tar",
                                             "results-b-1.10.tar"}));
}

TEST(PackOrderTest, ManyPacksComeOutInOrder) {
  std::vector<std::string> names;
  std::vector<PackEntry> packs;
  for (int i = 0; i < 1000; ++i) names.push_back("results-x-" + std::to_string(i) + ".tar");
  for (size_t i = 0; i < 1000; ++i) {
    packs.push_back({static_cast<int64_t>(i * 7919 % 1000 / 3), names[i].data(),
                     static_cast<uint32_t>(names[i].size())});
  }
  order_packs(packs.data(), static_cast<int>(packs.size()));
  for (size_t i = 1; i < packs.size(); ++i) EXPECT_FALSE(is_older_pack(packs[i], packs[i - 1]));
}

TEST(PackOrderTest, PackNames) {
  EXPECT_TRUE(is_pack_name("results-16_0.0-1.1.tar"));
  EXPECT_TRUE(is_pack_name("results-.tar"));
  EXPECT_FALSE(is_pack_name("results-1.tar.part"));
  EXPECT_FALSE(is_pack_name("inputs.tar"));
  EXPECT_TRUE(is_unfinished_pack_name("results-1.tar.part"));
  EXPECT_FALSE(is_unfinished_pack_name("results-1.tar"));
}

}  // namespace
}  // namespace core
