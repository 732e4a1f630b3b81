// The record rule of a shard's list file (SHARD/cells.ass), in one place:
// every command that asks whether a cell is recorded asks it here.
//
// A record is a whole line CELL,VERTICES,VOLUME with CR LF: CELL of
// letters, digits and _, VERTICES of digits, VOLUME of digits and .eE+-.
// A line without its LF (the file's last bytes) is a fragment, never a
// record, whatever it holds: the run that wrote it may have been cut off
// before its last byte. A line of zero bytes and its CR is what corelist
// took out of the file where it could not cut (a torn record): no record
// and no fault. Anything else is a line that is not intact.
#pragma once

#include "common/bounded_text.h"

namespace core {

enum class ListLineKind { record, taken_out, not_intact, fragment };

struct ListLine {
  ListLineKind kind = ListLineKind::not_intact;
  // Of a record: its three fields, inside the line.
  Text cell, vertices, volume;
};

// May a cell's name hold this byte? Letters, digits and _.
bool is_cell_name_char(char c);

// `line` without its LF; `ended` tells whether an LF ended it.
ListLine read_list_line(Text line, bool ended);

// Do the file's last two bytes, `last` (as many as it has, up to two),
// end it as a list file must end: nothing, or CR LF?
bool ends_whole(Text last, long long size);

}  // namespace core
