#include "common/file_names.h"

namespace core {

LineText batch_file_name(Text stem) {
  ShortText batch_stem;
  store(stem, batch_stem);
  delete_chars(batch_stem, 8, 1);
  return concatenate(batch_stem, "_.bat");
}

LineText list_file_name(Text stem) { return concatenate(stem, ".ass"); }

// Letters, digits, "/" and ":" for paths, a few marks that neither
// interpreter acts on, and the bytes of other scripts. A leading "~" would
// be a home directory to sh, and "\" would quote the next character there
// (Windows takes "/" in paths as well).
bool is_plain_word(Text stem) {
  if (!stem.empty() && stem.front() == '~') return false;
  for (const char c : stem) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alphanumeric = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                              (byte >= 'a' && byte <= 'z');
    if (!alphanumeric && byte < 0x80 && Text("._-+/:@~").find(c) == Text::npos) return false;
  }
  return true;
}

}  // namespace core
