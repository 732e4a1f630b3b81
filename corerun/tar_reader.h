// A reader of the result packs: POSIX tar archives (ustar), read as a
// stream of bytes fed in pieces of any size, without extracting anything.
//
// A pack is whole when it reaches the end of the archive, two zero blocks;
// whatever lies behind them is not read. It is torn when its bytes end
// before that, when a header is not a ustar header, or when a zero block
// is followed by another block that is not zero.
#pragma once

#include <stdint.h>

#include "common/bounded_text.h"

namespace core {

struct TarMember {
  Text name;         // up to the first NUL of the header's name field
  uint64_t size = 0;
  // A regular file without a name prefix: the only members a pack's
  // cells are read from.
  bool is_plain_file = false;
};

// A visitor overrides what it needs. (No function is left pure: a pure
// one would bring the C++ library's start-up code into the program with
// its handler, in a build that does not optimise the empty base away.)
class TarVisitor {
 public:
  virtual void member_start(const TarMember&) {}
  // The member's bytes, in pieces.
  virtual void member_bytes(Text) {}
  virtual void member_end() {}

 protected:
  ~TarVisitor() = default;
};

enum class TarState { reading, whole, torn };

class TarReader {
 public:
  explicit TarReader(TarVisitor& visitor) : visitor_(visitor) {}

  // Hands bytes on to the visitor; does nothing once the pack is whole or
  // torn.
  void feed(Text bytes);
  // At the end of the bytes: whole or torn.
  TarState finish();
  TarState state() const { return state_; }
  // Why the pack is torn, for a message ("it ends inside c000001.txt").
  Text why() const { return why_.view(); }

 private:
  void take_header();
  void tear(Text why);

  TarVisitor& visitor_;
  TarState state_ = TarState::reading;
  enum class Part { header, second_zero, data, padding } part_ = Part::header;
  char block_[512];
  int filled_ = 0;       // bytes of block_ gathered
  uint64_t left_ = 0;    // of the member's data or padding
  uint64_t padding_ = 0; // behind the member's data, to the next block
  bool in_member_ = false;
  BoundedText<100> name_;
  LineText why_;
};

}  // namespace core
