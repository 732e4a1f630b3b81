// Which file systems give every run that shares a file its lock from one
// lock table, this kernel's: judged from what the system tells of the
// file (whether its device is a block device of this machine, and the
// kind statfs gives on Linux).
#pragma once

#include <stdint.h>

namespace core {

// A file system on a block device of this machine is local, unless it is
// one that several hosts mount from a shared disk (GFS2, OCFS2), whose
// locks go between the hosts. Without a device, only the kinds known to
// stay on this machine are local: network and parallel file systems (NFS,
// Lustre, GPFS, BeeGFS, CephFS, SMB, FUSE mounts and the like) may serve
// locks to some of their clients and not to others, and so may any kind
// not known here.
bool is_local_file_system_kind(bool on_block_device, uint32_t kind);

}  // namespace core
