// What a run directory holds: its manifest run.txt, which gen.sh writes
// (corerun run --write) just before cells.txt, LF lines in this order:
//
//   run voronoi1-nN-seedSEED-shardSIZE
//   generator gen.sh voronoi1: N points of the unit cube from SEED, their Voronoi cells
//   cells N
//   seed SEED
//   cells-per-shard SIZE
//
// The run's id names the generator and its parameters, so the same id
// means the same bytes of input, and two runs of different cells never
// share one. Every command that reads the run's cells reads the manifest
// too: the scripts ask corerun run, and corerun's own commands refuse a
// cells.txt whose count is not the manifest's (a cells.txt cut short or
// written over). A directory of an earlier gen.sh has no manifest: it is
// still a run, of the cells its cells.txt lists, without an id.
//
// corerun run: prints "ID CELLS SEED SIZE"; exit 0, 1 when there is no
// manifest, 2 when it or cells.txt is damaged.
// corerun run --is N SEED SIZE: exit 0 when the directory holds no run or
// that one, 1 (its description on standard output) when another, 2 when
// damaged.
// corerun run --expect ID: exit 0 when the run is ID, 1 (a line on
// standard error) when another or none, 2 when damaged.
// corerun run --write N SEED SIZE: writes the manifest, whole or not at
// all; refuses (exit 1) over the manifest of another run.
#pragma once

#include <stdint.h>

#include "common/bounded_text.h"
#include "common/span.h"

namespace core {

struct RunManifest {
  uint64_t cells = 0;
  ShortText seed;  // digits, kept as written: a seed may pass 2^32
  uint64_t per_shard = 0;
};

enum class ManifestRead { none, read, damaged };

// The run's id: voronoi1-nN-seedSEED-shardSIZE.
LineText run_id(const RunManifest& run);

// run.txt of the current directory.
ManifestRead read_manifest(RunManifest* run);

// The manifest's bytes (5 lines of at most 255 bytes); gives their count.
uint32_t manifest_bytes(const RunManifest& run, char (&out)[1024]);

// Writes the manifest of `run` to `path`, whole or not at all.
bool write_manifest(const char* path, const RunManifest& run);

// Does a cells.txt of `lines` lines agree with the manifest (none agrees
// with any)? When not, a line on standard error, after `who`.
bool manifest_agrees(Text who, uint64_t lines);

int run_run(Span<const char* const> arguments);

}  // namespace core
