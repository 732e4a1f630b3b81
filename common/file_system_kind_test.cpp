#include "common/file_system_kind.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(FileSystemKind, OnlyFileSystemsOfThisMachineAloneAreLocal) {
  struct Case {
    const char* what;
    bool on_block_device;
    uint32_t kind;
    bool local;
  } cases[] = {
      {"ext4 on a disk", true, 0x0000ef53, true},
      {"xfs on a disk", true, 0x58465342, true},
      {"a kind not known here, on a disk", true, 0x12345678, true},
      {"gfs2 on a disk that other hosts share", true, 0x01161970, false},
      {"ocfs2 on a disk that other hosts share", true, 0x7461636f, false},
      {"gfs2 without a device", false, 0x01161970, false},
      {"tmpfs", false, 0x01021994, true},
      {"btrfs (its device is anonymous)", false, 0x9123683e, true},
      {"overlayfs", false, 0x794c7630, true},
      {"nfs", false, 0x00006969, false},
      {"lustre", false, 0x0bd00bd0, false},
      {"fuse (sshfs)", false, 0x65735546, false},
      {"a kind not known here, without a device", false, 0x12345678, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_local_file_system_kind(c.on_block_device, c.kind), c.local) << c.what;
  }
}

}  // namespace
}  // namespace core
