// corerun repair-list [--results SHARD] OUT LIST...: the repair of list
// files by the record rule (list_record.h), for repair.sh, which runs it
// under corelist's lock. The records of every LIST, in order, go to OUT,
// each set of identical records once (the first of them). Of the records
// of one cell that differ, those that disagree with the cell's results (by
// the newest-pack rule, in SHARD's packs) go when another agrees; the rest
// are all kept. Lines of zero bytes that corelist left are dropped, and so
// is a fragment at a list's end (a record cut off before its LF: no
// record). Prints "R D C F X CELLS...": the records read, the duplicates
// dropped, the conflicting records kept, the fragments dropped, the records
// dropped for disagreeing, then the cells of the conflicting records kept.
// Exit code 0; 3 when a LIST holds a line that is not a record (OUT is then
// left empty); 2 when a file cannot be read or written.
#pragma once

#include "common/span.h"

namespace core {

int run_repair_list(Span<const char* const> arguments);

}  // namespace core
