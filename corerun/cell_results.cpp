#include "corerun/cell_results.h"

namespace core {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool holds_qhull_message(Text text) {
  for (size_t i = 0; i + 6 <= text.size(); ++i) {
    if (text[i] == 'Q' && text[i + 1] == 'H' && is_digit(text[i + 2]) && is_digit(text[i + 3]) &&
        is_digit(text[i + 4]) && is_digit(text[i + 5])) {
      return true;
    }
  }
  return false;
}

void ResultLines::start(CellResult result, FigureSink* sink) {
  result_ = result;
  sink_ = result == result_txt || result == result_log ? sink : nullptr;
  length_ = 0;
  number_ = 0;
}

void ResultLines::feed(Text bytes) {
  if (sink_ == nullptr) return;
  for (char c : bytes) {
    if (c == '\n') {
      line_done();
      continue;
    }
    // A longer line keeps its first bytes: enough for every rule here.
    if (length_ < sizeof line_) line_[length_] = c;
    ++length_;
  }
}

void ResultLines::end() {
  if (sink_ != nullptr && length_ > 0) line_done();
  sink_ = nullptr;
}

void ResultLines::line_done() {
  const Text text(line_, length_ < sizeof line_ ? length_ : sizeof line_);
  ++number_;
  length_ = 0;
  if (result_ == result_txt) {
    if (number_ == 2) sink_->vertices(text);
    return;
  }
  size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  const Text rest = text.substr(at);
  const Text kinds[] = {"Approximate volume:", "Total volume:"};
  for (const Text kind : kinds) {
    if (rest.substr(0, kind.size()) == kind) {
      Text value = rest.substr(kind.size());
      while (!value.empty() && value[0] == ' ') value.remove_prefix(1);
      sink_->volume(value);
    }
  }
  if (text.substr(0, 54) == Text("Output completed.  Verifying that all points are below")) {
    sink_->checked();
  }
  if (holds_qhull_message(text)) sink_->message(text);
}

}  // namespace core
