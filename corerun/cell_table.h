// The cells of a run, by name: the first N lines of cells.txt, each name
// kept once in a fixed store, found again by a hash of its bytes. Sized
// for a few million cells; nothing comes from the heap. One table in use
// at a time in a process: every table shares the one store.
#pragma once

#include <stdint.h>

#include "common/bounded_text.h"

namespace core {

class CellTable {
 public:
  static constexpr uint32_t max_cells = uint32_t{1} << 22;
  static constexpr uint32_t none = 0xffffffff;

  // Empties the table for up to `expected` cells.
  void start(uint32_t expected);
  // The cell's number: a new one for a name not seen before; none when the
  // table is full.
  uint32_t add(Text name);
  // none when the name is not a cell of the table.
  uint32_t find(Text name) const;
  Text name(uint32_t cell) const;
  uint32_t count() const { return count_; }

 private:
  uint32_t slot_of(Text name) const;

  uint32_t count_ = 0;
  uint32_t slots_ = 0;  // a power of two
  uint64_t stored_ = 0;
};

}  // namespace core
