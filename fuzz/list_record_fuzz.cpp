// The record rule over arbitrary list files, line by line, against a
// pattern of what a record is: a record exactly where the pattern says,
// its fields the line's own, and a fragment only at the end.
#include <cstdint>
#include <regex>
#include <string>

#include "corerun/list_record.h"
#include "fuzz/fuzz_support.h"

namespace {

using core::fuzz::require;

std::string text(core::Text t) { return std::string(t.data(), t.size()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::regex record("[A-Za-z0-9_]+,[0-9]+,[0-9.eE+-]+\r");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t lf = bytes.find('\n', at);
    const bool ended = lf != std::string::npos;
    const std::string line = bytes.substr(at, ended ? lf - at : std::string::npos);
    at = ended ? lf + 1 : bytes.size();
    const core::ListLine read = core::read_list_line(core::Text(line.data(), line.size()), ended);
    using K = core::ListLineKind;
    if (!ended) {
      require(read.kind == K::fragment, "a line without its LF that is not a fragment", line);
      continue;
    }
    const bool zeros = line.size() >= 2 && line.back() == '\r' &&
                       line.find_first_not_of('\0') == line.size() - 1;
    require((read.kind == K::taken_out) == zeros, "a line of zero bytes judged otherwise", line);
    const bool is_record = std::regex_match(line, record);
    require((read.kind == K::record) == is_record, "the rule and the pattern differ", line);
    if (is_record) {
      require(text(read.cell) + "," + text(read.vertices) + "," + text(read.volume) + "\r" == line,
              "a record's fields are not its line's", line);
    }
  }
  return 0;
}
