#include "corerun/batch_lines.h"

namespace core {
namespace {

bool is_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_argument(Text word) {
  for (const char c : word) {
    if (!is_letter_or_digit(c) && c != '.' && c != ',' && c != '_' && c != '+' && c != '-') {
      return false;
    }
  }
  return !word.empty();
}

bool is_file_name(Text word) {
  if (word.empty() || word[0] == '.' || word[0] == '-') return false;
  for (const char c : word) {
    if (!is_letter_or_digit(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

bool is_program(Text word) { return word == Text("qhalf") || word == Text("qhull"); }

// The next word of `rest`, past blanks; empty at the end.
Text next_word(Text& rest) {
  while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  size_t length = 0;
  while (length < rest.size() && rest[length] != ' ') ++length;
  const Text word = rest.substr(0, length);
  rest.remove_prefix(length);
  return word;
}

bool refuse(Text* why, Text reason) {
  *why = reason;
  return false;
}

}  // namespace

bool is_remark(Text line) { return line == Text("REM") || line.substr(0, 4) == Text("REM "); }

bool read_batch_line(Text line, BatchLine* read, Text* why) {
  *read = BatchLine();
  Text rest = line;
  BatchCommand* command = nullptr;
  for (Text word = next_word(rest); !word.empty(); word = next_word(rest)) {
    if (command == nullptr) {
      if (read->count == BatchLine::max_commands) return refuse(why, "more programs than a line runs");
      if (!is_program(word)) return refuse(why, "a program other than qhalf or qhull");
      command = &read->commands[read->count++];
      command->words[command->count++] = word;
    } else if (word == Text("|")) {
      if (!read->output.empty()) return refuse(why, "a | after the line's output file");
      command = nullptr;
    } else if (word == Text("<") || word == Text(">")) {
      const Text name = next_word(rest);
      if (!is_file_name(name)) return refuse(why, "a redirection to a name that is not a plain file name");
      if (word == Text("<")) {
        if (read->count != 1 || !read->input.empty() || !read->output.empty()) {
          return refuse(why, "a < after the first program or its output file");
        }
        read->input = name;
      } else {
        if (!read->output.empty()) return refuse(why, "a second >");
        read->output = name;
      }
    } else {
      if (!read->output.empty()) return refuse(why, "a word after the line's output file");
      if (!read->input.empty() && read->count == 1) return refuse(why, "a word after the input file");
      if (!is_argument(word)) return refuse(why, "an argument that is not letters, digits and . , _ + -");
      if (command->count == BatchCommand::max_words) return refuse(why, "more arguments than a program gets");
      command->words[command->count++] = word;
    }
  }
  if (read->count == 0) return refuse(why, "no program");
  if (command == nullptr) return refuse(why, "a | with no program after it");
  return true;
}

}  // namespace core
