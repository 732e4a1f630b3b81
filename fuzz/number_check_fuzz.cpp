// number_check over arbitrary texts of up to 255 bytes. Its code is 0 or a
// position from 1 to the length plus 1; an accepted text holds only the
// characters of the number form and ends in no blank, sign or "$";
// and a blank put in front changes nothing but shifts the code by one.
#include <cstdint>
#include <string>

#include "corebat/number_check.h"
#include "fuzz/fuzz_support.h"

namespace {

using core::fuzz::require;

bool only_number_characters(const std::string& text) {
  return text.find_first_not_of(" +-.0123456789Ee$ABCDEFabcdef") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 255) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int code = core::number_check(text);
  require(code >= 0 && code <= static_cast<int>(size) + 1, "code is 0 or a position", text);
  if (code == 0) {
    require(only_number_characters(text), "accepted text holds only number characters", text);
    const char last = text.back();  // empty text is never accepted
    require(last != ' ' && last != '+' && last != '-' && last != '$',
            "accepted text does not end in a blank, a sign or $", text);
  }
  if (size < 255) {
    const int shifted = core::number_check(" " + text);
    require(shifted == (code == 0 ? 0 : code + 1), "a leading blank shifts the code by one", text);
  }
  return 0;
}
