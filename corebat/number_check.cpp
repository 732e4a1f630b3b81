#include "corebat/number_check.h"

#include <stdint.h>

namespace core {
namespace {

// A whole number below 2^128 in two 64-bit halves. Every value of the check
// stays below 2^127, and this one type carries it on every processor, with
// or without a native 128-bit integer, so one code path is the tested one.
struct Wide {
  uint64_t high = 0;
  uint64_t low = 0;
};

Wide shifted_left(Wide value, int bits) {
  return {value.high << bits | value.low >> (64 - bits), value.low << bits};
}

Wide sum(Wide a, Wide b) {
  const uint64_t low = a.low + b.low;
  return {a.high + b.high + (low < a.low ? 1u : 0u), low};
}

constexpr int64_t exponent_limit = 63;
constexpr int64_t lowest_scale = -74;
constexpr int64_t highest_scale = 38;
// Decimal exponents are read up to here; anything larger is out of range
// all the same, and leading zeros never reach it.
constexpr int64_t exponent_ceiling = 1'000'000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// value * 10 + digit, unless that reaches 2^127, the limit of every value.
bool grow(Wide& value, int digit) {
  // From 2^124 up, ten times the value is past 2^127 already. Below it,
  // value * 10 + 9 stays below 2^128 and the two halves hold it exactly.
  if (value.high >> 60 != 0) return false;
  const Wide grown = sum(sum(shifted_left(value, 3), shifted_left(value, 1)),
                         Wide{0, static_cast<uint64_t>(digit)});
  if (grown.high >> 63 != 0) return false;
  value = grown;
  return true;
}

class Scan {
 public:
  explicit Scan(Text text) : text_(text) {}

  int run() {
    while (peek() == ' ') ++at_;
    skip_sign();
    const size_t integer_start = at_;
    if (!read_digits()) return crossed_;
    const bool has_integer = at_ > integer_start;
    bool has_point = false;
    if (peek() == '.') {
      has_point = true;
      ++at_;
      const size_t fraction_start = at_;
      if (!read_digits()) return crossed_;
      fraction_digits_ = static_cast<int64_t>(at_ - fraction_start);
    }
    if (!has_integer && !has_point) return stopped();
    if (peek() == 'E' || peek() == 'e') {
      ++at_;
      if (!read_exponent()) return stopped();
    }
    if (at_ < text_.size()) return stopped();
    return within_limits() ? 0 : stopped();
  }

 private:
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  int stopped() const { return static_cast<int>(at_) + 1; }

  void skip_sign() {
    if (peek() == '+' || peek() == '-') ++at_;
  }

  // Digits into the significand; false when one of them makes it reach the
  // limit, with crossed_ set just behind that digit.
  bool read_digits() {
    while (is_digit(peek())) {
      if (!grow(significand_, peek() - '0')) {
        crossed_ = static_cast<int>(at_) + 2;
        return false;
      }
      ++at_;
    }
    return true;
  }

  bool read_exponent() {
    const bool negative = peek() == '-';
    skip_sign();
    int64_t value = 0;
    if (peek() == '$') {
      ++at_;
      if (hex_value(peek()) < 0) return false;
      uint64_t bits = 0;
      for (int digit; (digit = hex_value(peek())) >= 0; ++at_) {
        bits = bits * 16 + static_cast<uint64_t>(digit);
        if (bits > 0xFFFFFFFFu) exponent_too_wide_ = true, bits &= 0xFFFFFFFFu;
      }
      value = static_cast<int32_t>(static_cast<uint32_t>(bits));
    } else {
      if (!is_digit(peek())) return false;
      for (; is_digit(peek()); ++at_) {
        value = value * 10 + (peek() - '0');
        if (value > exponent_ceiling) value = exponent_ceiling;
      }
    }
    exponent_ = negative ? -value : value;
    return true;
  }

  bool within_limits() const {
    if (exponent_too_wide_) return false;
    if (exponent_ < -exponent_limit || exponent_ > exponent_limit) return false;
    const int64_t scale = exponent_ - fraction_digits_;
    if (scale < lowest_scale || scale > highest_scale) return false;
    // Below 2^127 already; a scale of 0 or less only makes it smaller, and
    // a value too small to hold counts as zero.
    Wide magnitude = significand_;
    for (int64_t i = 0; i < scale; ++i) {
      if (!grow(magnitude, 0)) return false;
    }
    return true;
  }

  Text text_;
  size_t at_ = 0;
  Wide significand_;
  int64_t fraction_digits_ = 0;
  int64_t exponent_ = 0;
  bool exponent_too_wide_ = false;
  int crossed_ = 0;
};

}  // namespace

int number_check(Text text) { return Scan(text).run(); }

}  // namespace core
