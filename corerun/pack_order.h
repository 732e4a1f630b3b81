// The newest-pack rule, in one place. A cell computed again (its earlier
// run was stopped before its record) lies in more than one result pack of
// its shard; the newest pack that holds it holds the results of its record.
// Packs are taken oldest first by the time the file system gave their last
// write, and at the same time by name, the greater name first: the order
// `ls -tr` gives, in which the last pack holding a cell wins.
#pragma once

#include <stdint.h>

#include "common/bounded_text.h"

namespace core {

// Plain data of zeros, so that a fixed table of them costs nothing until
// used and nothing runs before main to make it.
struct PackEntry {
  int64_t written_ns = 0;
  const char* name_chars = nullptr;  // the pack's name
  uint32_t name_size = 0;
  Text name() const { return Text(name_chars, name_size); }
};

// Is `a` taken before `b`?
bool is_older_pack(const PackEntry& a, const PackEntry& b);

// Puts `count` packs in the order they are read.
void order_packs(PackEntry* packs, int count);

// Does `name` (in a shard) name a result pack, SHARD/results-*.tar? An
// unfinished one, results-*.tar.part?
bool is_pack_name(Text name);
bool is_unfinished_pack_name(Text name);

}  // namespace core
