// The rule of a chunk's claim (claims/NAME.FIRST-LAST, one line "STEM HOST
// PID" naming the run that holds it), in one place: when a claim is stale,
// how a stale one is taken over, and what goes with it.
//
// A claim is stale when its heartbeat (its time of change) is more than
// the bound away from now by the file system's clock, either way (a node's
// own clock may be off), or when its holder ran on this very host and its
// process is gone. A stale claim's run was killed or stalled: its
// unfinished packs (SHARD/results-STEM-*.tar.part) go with it.
//
//   corerun claim [--stale S] --take-over NEW TOKEN CLAIM
//     chunk.sh, whose link of NEW to CLAIM failed: judges CLAIM; when it
//     is stale, renames NEW (holding TOKEN) over it and, once CLAIM holds
//     TOKEN, removes the old holder's unfinished packs. Prints the old
//     holder and why ("STEM HOST PID: no heartbeat for 130 s"), exit 0;
//     a live claim prints "HOLDER AGE", exit 1; no claim, or none written
//     yet, exit 3; another run took it first, exit 4; it could not be
//     renamed, exit 2.
//   corerun claims [--stale S]
//     check.sh: every claim judged; each stale one removed with its run's
//     unfinished packs, each live one named, a line each on standard error.
// S: the bound in seconds, else $CLAIM_STALE, else 120.
#pragma once

#include "common/bounded_text.h"
#include "common/span.h"

namespace core {

// The run a claim names: its first line (`*read` false when the claim
// cannot be read).
LineText claim_holder(const char* claim, bool* read);

int run_claim(Span<const char* const> arguments);
int run_claims(Span<const char* const> arguments);

}  // namespace core
