// A cell's results out of its shard's packs, by the newest-pack rule
// (pack_order.h): the newest pack that holds any of the cell's results
// holds them all. When that pack is torn, the cell has no results: an
// older pack never stands in for it.
//
// corerun results [--extract] SHARD/CELL [DIR]: prints the cell's results
// CELL.m, CELL.txt, CELL.asc and CELL.log, each after a line
// "==> CELL.EXT <==", or writes them into DIR (default .). Exit code 0; 1
// when no pack holds the cell; 2 when its pack is torn or lacks one of the
// four, or on bad input.
//
// corerun export [--tar] [--cells LIST] OUT [SHARD...]: every cell's
// results, those of the SHARDs, or those of the cells of LIST (SHARD/CELL
// lines, as in cells.txt: failed.txt, a list of submit.sh's), else of
// every shard of cells.txt, into OUT/SHARD/CELL.EXT, each file whole or
// absent, with the run's manifest as OUT/run.txt; with --tar into one
// POSIX tar OUT of members run.txt and SHARD/CELL.EXT (time 0: the same
// results give the same bytes), whole or absent. Prints "export: C cells
// of S shards into OUT". Exit code 0; 1 when a cell's newest pack is torn
// (its results left out, a line on standard error) or a listed cell has
// no results; 2 when the run directory cannot be read or OUT written.
#pragma once

#include "common/span.h"

namespace core {

int run_results(Span<const char* const> arguments);
int run_export(Span<const char* const> arguments);

}  // namespace core
