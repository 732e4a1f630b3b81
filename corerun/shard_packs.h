// A shard's result packs as the commands find and read them: listed from
// the shard's directory and put in the order of the newest-pack rule
// (pack_order.h), each read through the pack reader (tar_reader.h).
#pragma once

#include <stdint.h>

#include "common/bounded_text.h"
#include "common/error_numbers.h"
#include "corerun/pack_order.h"
#include "corerun/tar_reader.h"

namespace core {

struct ShardPacks {
  static constexpr int capacity = 16384;
  static constexpr uint32_t names_size = 4u << 20;

  PackEntry packs[capacity];  // SHARD/NAME, NUL-terminated; oldest first
  int count = 0;
  uint64_t unfinished = 0;    // results-*.tar.part beside them
  char names[names_size] = {};
  uint32_t names_used = 0;
};

// Finds the packs of `shard` into `found`, oldest first; gives the error of
// reading the shard's directory (error_no_such_path where it is none).
ErrorNumber find_shard_packs(Text shard, ShardPacks& found);

// The results of a cell in a pack: the plain files CELL.m, CELL.txt,
// CELL.asc and CELL.log, CELL of letters, digits and _.
enum CellResult { result_m, result_txt, result_asc, result_log, result_count };
inline constexpr const char* result_endings[result_count] = {".m", ".txt", ".asc", ".log"};
// The cell and which of its results a member is; false for any other.
bool is_cell_result(const TarMember& member, Text* cell, CellResult* result);

// Reads the pack `name` whole through `visitor`: whole, or torn with the
// reason in `why`. A pack that cannot be read is neither: what it holds is
// not known, so no older pack may stand in for it.
enum class PackRead { whole, torn, unreadable };
PackRead read_pack(const char* name, TarVisitor& visitor, LineText* why);

}  // namespace core
