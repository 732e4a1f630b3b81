// The runner's reading of batch file lines over arbitrary bytes, against
// the grammar written as a pattern: a line is taken exactly when it is a
// pipeline of qhalf and qhull of plain words, and what is taken is the
// line's own words, nothing added and nothing dropped.
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>

#include "corerun/batch_lines.h"
#include "fuzz/fuzz_support.h"

namespace {

using core::fuzz::require;

std::string text(core::Text t) { return std::string(t.data(), t.size()); }

// The words of `line` split at blanks, joined by one blank.
std::string words_of(const std::string& line) {
  std::istringstream in(line);
  std::string word, joined;
  while (in >> word) joined += (joined.empty() ? "" : " ") + word;
  return joined;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string program = "(qhalf|qhull)";
  static const std::string argument = "( +[A-Za-z0-9.,_+-]+)*";
  static const std::string name = "[A-Za-z0-9_][A-Za-z0-9._-]*";
  static const std::regex grammar(" *" + program + argument + "( +< +" + name + ")?" + "( +\\| +" +
                                  program + argument + "){0,3}" + "( +> +" + name + ")? *");
  const std::string line(reinterpret_cast<const char*>(data), size);
  core::BatchLine read;
  core::Text why;
  const bool taken = core::read_batch_line(core::Text(line.data(), line.size()), &read, &why);
  // Blanks alone separate words; any other white space is a byte of a word.
  const bool blanks_only = line.find_first_of("\t\n\v\f\r") == std::string::npos;
  bool fits = true;
  for (std::size_t at = 0, start = 0; at <= line.size(); ++at) {
    if (at < line.size() && line[at] != '|') continue;
    std::istringstream in(line.substr(start, at - start));
    std::string word;
    int words = 0;
    while (in >> word) {
      if (word == "<" || word == ">") in >> word;
      else ++words;
    }
    fits = fits && words <= core::BatchCommand::max_words;
    start = at + 1;
  }
  const bool grammatical = blanks_only && fits && std::regex_match(line, grammar);
  require(taken == grammatical, taken ? "a line outside the grammar taken" : "a line of the grammar refused",
          line);
  if (!taken) {
    require(!why.empty(), "a refusal without a reason", line);
    return 0;
  }
  std::string rebuilt;
  for (int c = 0; c < read.count; ++c) {
    if (c > 0) rebuilt += " |";
    for (int w = 0; w < read.commands[c].count; ++w) {
      rebuilt += (rebuilt.empty() ? "" : " ") + text(read.commands[c].words[w]);
      if (c == 0 && w + 1 == read.commands[c].count && !read.input.empty()) {
        rebuilt += " < " + text(read.input);
      }
    }
  }
  if (!read.output.empty()) rebuilt += " > " + text(read.output);
  require(rebuilt == words_of(line), "the words taken are not the line's", line);
  return 0;
}
