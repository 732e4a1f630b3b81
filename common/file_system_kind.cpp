#include "common/file_system_kind.h"

namespace core {
namespace {

// The f_type numbers of Linux's statfs.
constexpr uint32_t shared_disk_kinds[] = {
    0x01161970,  // gfs2
    0x7461636f,  // ocfs2
};
constexpr uint32_t local_kinds[] = {
    0x01021994,  // tmpfs
    0x858458f6,  // ramfs
    0x794c7630,  // overlayfs
    0x9123683e,  // btrfs
    0x2fc12fc1,  // zfs
    0x58465342,  // xfs
    0x0000ef53,  // ext2, ext3, ext4
    0xf2f52010,  // f2fs
    0xca451a4e,  // bcachefs
};

template <int count>
bool is_one_of(uint32_t kind, const uint32_t (&kinds)[count]) {
  for (uint32_t known : kinds) {
    if (known == kind) return true;
  }
  return false;
}

}  // namespace

bool is_local_file_system_kind(bool on_block_device, uint32_t kind) {
  if (is_one_of(kind, shared_disk_kinds)) return false;
  return on_block_device || is_one_of(kind, local_kinds);
}

}  // namespace core
