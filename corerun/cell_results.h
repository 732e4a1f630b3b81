// The rule by which a cell's results tell its figures, in one place: the
// vertex count is the second line of CELL.txt; qhull's summary in CELL.log
// gives the volume (a line "Approximate volume:" or "Total volume:", blanks
// before it), the run of qhull's own check (a line that starts "Output
// completed.  Verifying that all points are below") and qhull's messages
// (any line holding QH and four digits). Lines end at LF; a member's last
// bytes without one are a line too.
#pragma once

#include <stddef.h>

#include "common/bounded_text.h"
#include "corerun/shard_packs.h"

namespace core {

// Does a line of qhull's messages hold one of its messages (QH and four
// digits)?
bool holds_qhull_message(Text line);

// A sink overrides what it needs (none is pure, as for TarVisitor).
class FigureSink {
 public:
  virtual void vertices(Text) {}
  virtual void volume(Text) {}
  virtual void checked() {}
  virtual void message(Text) {}

 protected:
  ~FigureSink() = default;
};

// Reads the bytes of one result member at a time, as they come.
class ResultLines {
 public:
  void start(CellResult result, FigureSink* sink);
  void feed(Text bytes);
  void end();

 private:
  void line_done();

  CellResult result_ = result_m;
  FigureSink* sink_ = nullptr;
  char line_[4096] = {};
  size_t length_ = 0;
  int number_ = 0;
};

}  // namespace core
