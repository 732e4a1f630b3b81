// The split of the command tail over arbitrary pieces: the n-th word is the
// n-th run of bytes above 32 in the pieces joined by one blank, cut to 255,
// and empty past the last word and for n below 1.
#include <cstdint>
#include <string>
#include <vector>

#include "common/arguments.h"
#include "fuzz/fuzz_support.h"

namespace {

using core::fuzz::require;

std::vector<std::string> words_of(const std::string& tail) {
  std::vector<std::string> words;
  std::string word;
  for (char c : tail) {
    if (static_cast<unsigned char>(c) > 32) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The pieces are the NUL-separated parts of the input, empty ones too.
  const std::string all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> pieces;
  for (std::size_t from = 0;;) {
    const std::size_t end = all.find('\0', from);
    pieces.push_back(all.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  std::string tail = pieces[0];
  for (std::size_t i = 1; i < pieces.size(); ++i) tail += " " + pieces[i];
  std::vector<const char*> pointers;
  for (const std::string& piece : pieces) pointers.push_back(piece.c_str());

  const std::vector<std::string> words = words_of(tail);
  const int count = static_cast<int>(words.size());
  for (int n = -1; n <= count + 1; ++n) {
    const core::LineText word = core::word_of(pointers, n);
    const std::string got(word.chars, word.length);
    const std::string expected =
        n >= 1 && n <= count ? words[static_cast<std::size_t>(n - 1)].substr(0, 255) : "";
    require(got == expected, "the n-th word of the joined pieces", tail);
    for (char c : got) require(static_cast<unsigned char>(c) > 32, "no separator in a word", got);
  }
  return 0;
}
