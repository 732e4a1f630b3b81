// number_check over arbitrary texts of up to 255 bytes. Its code is 0 or a
// position from 1 to the length plus 1; an accepted text holds only the
// characters of the number form and ends in no blank, sign or "$";
// a blank put in front changes nothing but shifts the code by one; and the
// code is the one a plain second check gives that keeps the digits as
// decimal text, compared with 2^127 written out, instead of in a wide number.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "corebat/number_check.h"
#include "fuzz/fuzz_support.h"

namespace {

using core::fuzz::require;

bool only_number_characters(const std::string& text) {
  return text.find_first_not_of(" +-.0123456789Ee$ABCDEFabcdef") == std::string::npos;
}

// The whole check once more, digit by digit on the text: the significand
// without its leading zeros, and its value times 10^scale, as decimal text.
int decimal_check(const std::string& text) {
  const std::string limit = "170141183460469231731687303715884105728";  // 2^127
  const auto below_limit = [&](const std::string& digits) {
    return digits.size() < limit.size() || (digits.size() == limit.size() && digits < limit);
  };
  std::size_t at = 0;
  const auto peek = [&] { return at < text.size() ? text[at] : '\0'; };
  const auto at_digit = [&] { return peek() >= '0' && peek() <= '9'; };
  const auto at_hex_digit = [&] {
    const char c = peek();
    return at_digit() || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  };
  const auto code_here = [&] { return static_cast<int>(at) + 1; };

  while (peek() == ' ') ++at;
  if (peek() == '+' || peek() == '-') ++at;
  std::string significand;
  long integer_digits = 0;
  long fraction_digits = 0;
  bool point = false;
  for (long* count : {&integer_digits, &fraction_digits}) {
    if (count == &fraction_digits) {
      if (peek() != '.') break;
      point = true;
      ++at;
    }
    for (; at_digit(); ++at, ++*count) {
      if (!significand.empty() || peek() != '0') significand += peek();
      if (!below_limit(significand)) return code_here() + 1;  // just behind this digit
    }
  }
  if (integer_digits == 0 && !point) return code_here();

  long exponent = 0;
  bool exponent_too_wide = false;
  if (peek() == 'E' || peek() == 'e') {
    ++at;
    const bool negative = peek() == '-';
    if (peek() == '+' || peek() == '-') ++at;
    std::string digits;
    if (peek() == '$') {
      ++at;
      while (at_hex_digit()) digits += text[at++];
      if (digits.empty()) return code_here();
      digits.erase(0, digits.find_first_not_of('0'));
      exponent_too_wide = digits.size() > 8;
      if (!exponent_too_wide) {
        exponent = static_cast<std::int32_t>(std::strtoul(("0" + digits).c_str(), nullptr, 16));
      }
    } else {
      while (at_digit()) digits += text[at++];
      if (digits.empty()) return code_here();
      digits.erase(0, digits.find_first_not_of('0'));
      // Three digits or more are out of range in any case.
      exponent = digits.size() > 2 ? 1000 : std::strtol(("0" + digits).c_str(), nullptr, 10);
    }
    if (negative) exponent = -exponent;
  }
  if (at < text.size()) return code_here();

  if (exponent_too_wide || exponent < -63 || exponent > 63) return code_here();
  const long scale = exponent - fraction_digits;
  if (scale < -74 || scale > 38) return code_here();
  // A scale below zero only makes the value smaller; too small is zero.
  if (scale > 0 && !significand.empty() &&
      !below_limit(significand + std::string(static_cast<std::size_t>(scale), '0'))) {
    return code_here();
  }
  return 0;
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
  require(code == decimal_check(text), "the code is the one of the check on decimal digits", text);
  if (size < 255) {
    const int shifted = core::number_check(" " + text);
    require(shifted == (code == 0 ? 0 : code + 1), "a leading blank shifts the code by one", text);
  }
  return 0;
}
