// A shard's tar files as a worker of the chunk runner uses them: a group's
// input files unpacked out of SHARD/inputs.tar, and its results written
// into one result pack. Both read and write in large pieces through one
// buffer, and check every write.
#pragma once

#include <stdint.h>

#include "common/bounded_text.h"
#include "common/error_numbers.h"
#include "corerun/run_text.h"

namespace core {

inline constexpr int pack_capacity = 100;  // cells a group, and a pack

struct Unpacked {
  ErrorNumber read_error = 0;   // of the inputs
  ErrorNumber write_error = 0;  // of the directory: its failure, never the cells'
  Path unwritten;               // the file it did not take
  int missing = 0;              // input files not found in the inputs
};

// Unpacks CELL.cor and CELL.h of each of the `count` cells out of the tar
// `inputs` into `directory`, reading only until it has them all.
void unpack_inputs(const char* inputs, const char* directory, const LineText* const* cells, int count,
                   Unpacked* done);

// Writes the results CELL.m, CELL.txt, CELL.asc and CELL.log of each of
// the `count` cells, files of `directory`, into the pack `path`, in that
// order, each changed at `mtime`; the first failure, or 0.
ErrorNumber write_result_pack(const char* path, const char* directory, const LineText* const* cells,
                              int count, int64_t mtime);

}  // namespace core
