// The whole of corebat over the in-memory platform, on arbitrary names and
// core files, with or without one failing system call. The batch file has
// the normal content exactly when the stem holds only plain characters,
// every coordinate of the first line is a number written with number
// characters alone, and every command line fits in 255 characters; else
// the error content. Each command line, read word by word as sh reads it,
// is exactly "qhalf s Fp H<point> < <stem>.h | qhull <options> >
// <stem>.<ext>", and cmd finds nothing in it to act on but its one "<", "|"
// and ">". After a failed run the batch file is as before (absent or the
// earlier run's), never a part, and no file beside it is left.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/batch_contents.h"
#include "corebat/corebat.h"
#include "corebat/number_check.h"
#include "fuzz/fuzz_support.h"

namespace {

using core::fuzz::require;
using core::testing::batch_command_lines;
using core::testing::batch_error_content;
using core::testing::batch_normal_content;
using core::testing::batch_remark;

using Words = std::vector<std::string>;

bool starts_with(const std::string& text, const std::string& front) {
  return text.compare(0, front.size(), front) == 0;
}

// The first line may hold only number characters and commas, and each
// comma-separated coordinate must be a number.
bool is_plain_point(const std::string& point) {
  if (point.find_first_not_of("0123456789+-.Ee,") != std::string::npos) return false;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = point.find(',', from);
    const std::size_t end = comma == std::string::npos ? point.size() : comma;
    if (core::number_check(std::string_view(point).substr(from, end - from)) != 0) return false;
    if (comma == std::string::npos) return true;
    from = comma + 1;
  }
}

// The stem may hold ASCII letters and digits, . _ - + / : @, "~" but not
// first, and bytes from 0x80 up.
bool is_plain_stem(const std::string& stem) {
  if (!stem.empty() && stem.front() == '~') return false;
  for (const char c : stem) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alphanumeric = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                              (byte >= 'a' && byte <= 'z');
    if (!alphanumeric && byte < 0x80 && std::string("._-+/:@~").find(c) == std::string::npos) {
      return false;
    }
  }
  return true;
}

bool is_reserved_word(const std::string& word) {
  for (const char* reserved : {"!", "{", "}", "case", "do", "done", "elif", "else", "esac", "fi",
                               "for", "if", "in", "then", "until", "while"}) {
    if (word == reserved) return true;
  }
  return false;
}

// A line as the POSIX shell reads it, when it reads it as plain words: the
// words and the operators "<", ">" and "|" (longer operators and redirected
// descriptor numbers come out as tokens of their own). Nothing when the
// shell would do more than split at blanks: quoting, expansion of
// parameters, commands, arithmetic, tildes or file name patterns, comments,
// other operators, assignments or reserved words where a command stands,
// and bytes below 32 but the tab.
std::optional<Words> sh_words(const std::string& line) {
  Words tokens;
  std::string word;
  bool in_word = false;
  bool command_seen = false;      // the simple command has its command word
  bool redirect_target = false;   // the next word is a redirection's file
  auto end_word = [&]() -> bool {
    if (!in_word) return true;
    if (redirect_target) {
      redirect_target = false;
    } else if (!command_seen) {
      if (word.find('=') != std::string::npos || is_reserved_word(word)) return false;
      command_seen = true;
    }
    tokens.push_back(word);
    word.clear();
    in_word = false;
    return true;
  };
  for (std::size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ' || c == '\t') {
      if (!end_word()) return std::nullopt;
      continue;
    }
    if (byte < 32 || byte == 127) return std::nullopt;
    if (std::string("'\"\\$`;&()*?[]{}").find(c) != std::string::npos) return std::nullopt;
    if (!in_word && (c == '#' || c == '~')) return std::nullopt;
    if (c == '<' || c == '>' || c == '|') {
      std::string op(1, c);
      if (in_word && word.find_first_not_of("0123456789") == std::string::npos && c != '|') {
        op = "IO" + word + op;  // "2>": a redirection of descriptor 2
        word.clear();
        in_word = false;
      }
      if (!end_word()) return std::nullopt;
      // The longer operators: << <<- <& <> >> >& >| ||.
      const char next = at + 1 < line.size() ? line[at + 1] : '\0';
      if ((c == '<' && (next == '<' || next == '&' || next == '>')) ||
          (c == '>' && (next == '>' || next == '&' || next == '|')) || (c == '|' && next == '|')) {
        op += line[++at];
        if (op == "<<" && at + 1 < line.size() && line[at + 1] == '-') op += line[++at];
      }
      if (redirect_target) return std::nullopt;  // an operator where a file name must stand
      tokens.push_back(op);
      if (op == "|") {
        if (!command_seen) return std::nullopt;
        command_seen = false;
      } else {
        redirect_target = true;
      }
      continue;
    }
    word += c;
    in_word = true;
  }
  if (!end_word() || redirect_target) return std::nullopt;
  return tokens;
}

Words split_words(const std::string& text) {
  Words words;
  std::size_t from = 0;
  while ((from = text.find_first_not_of(' ', from)) != std::string::npos) {
    const std::size_t end = text.find(' ', from);
    words.push_back(text.substr(from, end - from));
    from = end == std::string::npos ? text.size() : end;
  }
  return words;
}

// The words that the k-th command line must be to sh.
Words wanted_words(const std::string& point, const std::string& stem, int k) {
  const char* options[] = {"m", "p", "s Fa p Tv"};
  const char* extensions[] = {".m", ".txt", ".asc"};
  Words words = {"qhalf", "s", "Fp", "H" + point, "<", stem + ".h", "|", "qhull"};
  for (const std::string& option : split_words(options[k])) words.push_back(option);
  words.push_back(">");
  words.push_back(stem + extensions[k]);
  return words;
}

// cmd acts on no character of the line but its one "<", "|" and ">", in
// that order.
bool cmd_reads_plainly(const std::string& line) {
  std::string operators;
  for (const char c : line) {
    if (static_cast<unsigned char>(c) < 32) return false;
    if (c == '"' || c == '%' || c == '&' || c == '^') return false;
    if (c == '<' || c == '|' || c == '>') operators += c;
  }
  return operators == "<|>";
}

// A batch file of the normal content, checked line by line as both
// interpreters read it.
void require_lines_read_as_meant(const std::string& batch, const std::string& point,
                                 const std::string& stem) {
  require(starts_with(batch, batch_remark()), "the remark comes first", batch);
  std::size_t from = batch_remark().size();
  for (int k = 0; k < 3; ++k) {
    const std::size_t end = batch.find("\r\n", from);
    require(end != std::string::npos, "each command line ends with CR LF", batch);
    const std::string line = batch.substr(from, end - from);
    require(line.size() <= 255, "a command line fits in 255 characters", line);
    const std::optional<Words> words = sh_words(line);
    require(words.has_value() && *words == wanted_words(point, stem, k),
            "sh reads the command line as exactly its words", line);
    require(cmd_reads_plainly(line), "cmd finds only the line's own < | >", line);
    from = end + 2;
  }
  require(from == batch.size(), "nothing after the third command line", batch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  core::fuzz::Input input(data, size);
  const core::fuzz::PlannedFault fault = core::fuzz::plan_fault(input);
  const std::uint8_t flags = input.byte();
  const bool earlier_batch = (flags & 2) != 0;
  const std::string tail = core::fuzz::without_directories((flags & 1) != 0 ? input.piece() : "");
  const std::string core_bytes = input.rest();

  // Without a first word the core file is standard input.
  const std::string name = core::fuzz::stored_word(tail, 1);
  const bool named = !name.empty();
  const std::string stem = core::fuzz::stem_of(name);
  std::string batch_stem = stem;
  if (batch_stem.size() >= 8) batch_stem.erase(7, 1);
  const std::string batch_name = batch_stem + "_.bat";
  if (named && name == batch_name) return 0;  // one file in both roles
  std::string point = core::fuzz::first_line(core_bytes);
  point = point.substr(0, point.find('\n'));
  const bool plain = is_plain_point(point) && is_plain_stem(stem);
  const std::string expected = plain ? batch_normal_content(point, stem) : batch_error_content();
  const std::string earlier = "an earlier batch file\r\n";

  core::MemoryPlatform memory;
  core::fuzz::set_up(memory, tail, name, core_bytes, fault);
  if (earlier_batch) memory.files[batch_name].bytes = earlier;

  const int code = core::fuzz::run_program(memory, core::run_corebat);

  // No other file: the one beside the batch file is gone after every run.
  core::fuzz::require_no_other_file(memory, name, batch_name);
  if (named) require(memory.files[name].bytes == core_bytes, "the core file is never changed");
  const bool has_batch = memory.files.count(batch_name) != 0;
  const std::string batch = has_batch ? memory.files[batch_name].bytes : "";

  if (code == 0) {
    // A failed open of the core file is the one fault after which the run
    // goes on, with the error content.
    const bool core_refused = core::fuzz::refuses_input(fault, name);
    require(memory.standard_output_bytes.empty(), "nothing on standard output at the normal end");
    require(batch == expected || (core_refused && batch == batch_error_content()),
            "the batch file's content", batch);
    if (batch != batch_error_content()) require_lines_read_as_meant(batch, point, stem);
    require(!fault.planned || fault.call != core::Call::write || fault.error == 0 ||
                static_cast<int>(memory.write_sizes.size()) < fault.nth,
            "a failed write always stops the run");
    return 0;
  }

  core::fuzz::require_stop(memory, fault, code, 0x101, 0x109, "a corebat location");
  require(has_batch == earlier_batch && (!has_batch || batch == earlier),
          "a failed run leaves the batch file as it was", batch);
  return 0;
}
