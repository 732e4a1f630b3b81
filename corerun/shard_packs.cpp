#include "corerun/shard_packs.h"

#include "common/platform.h"
#include "corerun/list_record.h"
#include "corerun/run_files.h"
#include "corerun/run_system.h"

namespace core {
namespace {

struct Finding {
  Text shard;
  ShardPacks& found;
};

void take_name(void* context, Text name) {
  Finding& finding = *static_cast<Finding*>(context);
  ShardPacks& found = finding.found;
  if (is_unfinished_pack_name(name)) ++found.unfinished;
  if (!is_pack_name(name) || found.count == ShardPacks::capacity) return;
  const LineText path = concatenate(finding.shard, "/", name, Text("\0", 1));
  if (path.length < finding.shard.size() + name.size() + 2 ||
      found.names_used + path.length > ShardPacks::names_size) {
    return;
  }
  char* kept = found.names + found.names_used;
  for (int i = 0; i < path.length; ++i) kept[i] = path.chars[i];
  FileIdentity identity;
  if (platform().identify_name(kept, &identity) != 0) return;
  found.names_used += path.length;
  found.packs[found.count++] = PackEntry{identity.written_ns, kept, path.length - 1u};
}

char piece[65536];

}  // namespace

ErrorNumber find_shard_packs(Text shard, ShardPacks& found) {
  found.count = 0;
  found.unfinished = 0;
  found.names_used = 0;
  Finding finding{shard, found};
  const LineText directory = concatenate(shard, Text("\0", 1));
  const ErrorNumber listed = list_directory(directory.chars, take_name, &finding);
  order_packs(found.packs, found.count);
  return listed;
}

bool is_cell_result(const TarMember& member, Text* cell, CellResult* result) {
  if (!member.is_plain_file) return false;
  const Text name = member.name;
  for (int i = 0; i < result_count; ++i) {
    const Text ending = result_endings[i];
    if (name.size() < ending.size() || !(name.substr(name.size() - ending.size()) == ending)) {
      continue;
    }
    *cell = name.substr(0, name.size() - ending.size());
    for (char c : *cell) {
      if (!is_cell_name_char(c)) return false;
    }
    *result = static_cast<CellResult>(i);
    return true;
  }
  return false;
}

PackRead read_pack(const char* name, TarVisitor& visitor, LineText* why) {
  TarReader reader(visitor);
  LineSource source;
  SourceCloser closer(source);
  if (source.open(name) != 0) {
    store("it cannot be read", *why);
    return PackRead::unreadable;
  }
  for (;;) {
    const uint32_t got = source.read(piece, sizeof piece);
    if (got == 0) break;
    reader.feed(Text(piece, got));
    if (reader.state() != TarState::reading) break;
  }
  if (source.error() != 0) {
    store("it cannot be read", *why);
    return PackRead::unreadable;
  }
  const TarState state = reader.finish();
  store(reader.why(), *why);
  return state == TarState::whole ? PackRead::whole : PackRead::torn;
}

}  // namespace core
