// corerun recorded and corerun records: a shard's list file read by the
// record rule (list_record.h), for every command that asks which cells are
// recorded or what their records say.
#pragma once

#include "common/span.h"

namespace core {

// `recorded`: each record's cell as SHARD/CELL, one a line, in the order of
// the list files; with --count only how many records there are. The shards
// are the arguments, or with "-" the lines of standard input, or else
// every shard that cells.txt names.
int run_recorded(Span<const char* const> arguments);

// `records`: the header "shard,cell,vertices,volume", then one line a
// record, for a table reader (pandas, R).
int run_records(Span<const char* const> arguments);

// `torn`: each shard whose list file ends in a fragment (a record cut off
// before its LF), one a line: a record appended there would be joined to
// it, so repair.sh takes it off first.
int run_torn(Span<const char* const> arguments);

}  // namespace core
