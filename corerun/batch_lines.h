// The command lines of a batch file as the chunk runner runs them, read
// strictly: each line is a pipeline that the runner sets up itself, so no
// shell ever reads a line, and a line of any other shape is refused whole
// rather than run in part.
//
// A line is words separated by blanks: programs joined by |, the first
// of them reading a file (< NAME), the last writing one (> NAME). The
// programs are qhalf and qhull, found on PATH; their arguments are
// letters, digits and . , _ + - (qhull's options and the interior point),
// so that no word means more to a program than its text; a file's name is
// a plain name in the worker's directory: letters, digits, . _ -, not
// starting with . or -.
#pragma once

#include "common/bounded_text.h"

namespace core {

struct BatchCommand {
  static constexpr int max_words = 16;
  Text words[max_words];  // words[0] is the program
  int count = 0;
};

struct BatchLine {
  static constexpr int max_commands = 4;
  BatchCommand commands[max_commands];
  int count = 0;
  Text input;   // the first program's standard input; empty: none
  Text output;  // the last program's standard output; empty: none
};

// Reads `line` (without its CR LF) into `*read`, whose texts point into
// `line`; false with the reason in `*why` when the line is not of that
// shape.
bool read_batch_line(Text line, BatchLine* read, Text* why);

// A remark line (REM and its text), which runs nothing.
bool is_remark(Text line);

}  // namespace core
