// The writer of the result packs: POSIX tar archives (ustar), the form the
// pack reader (tar_reader.h) and any tar read. A member is a header block,
// its bytes, and zero bytes up to the next block; two zero blocks end the
// archive.
#pragma once

#include <stdint.h>

#include "common/bounded_text.h"

namespace core {

inline constexpr int tar_block = 512;
// The largest member a header can tell: eleven octal digits.
inline constexpr uint64_t tar_max_size = 077777777777ull;

// The header of a regular file `name` of `size` bytes, changed at `mtime`
// (seconds since the epoch), mode 0644, owned by nobody in particular;
// false when the name does not fit (100 bytes) or the size is too large.
bool make_tar_header(Text name, uint64_t size, int64_t mtime, char (&block)[tar_block]);

// The zero bytes behind a member of `size` bytes.
inline uint64_t tar_padding(uint64_t size) {
  return (tar_block - size % tar_block) % tar_block;
}

}  // namespace core
