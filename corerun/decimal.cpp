#include "corerun/decimal.h"

#include <math.h>
#include <stdlib.h>

namespace core {

bool read_count(Text text, uint64_t* value) {
  if (text.empty() || text.size() > 15) return false;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = number;
  return true;
}
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the decimal number that starts at `at` in `text`; 0 when
// none does.
size_t number_length(Text text, size_t at) {
  size_t i = at;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    size_t exponent_digits = 0;
    while (j < text.size() && is_digit(text[j])) ++j, ++exponent_digits;
    if (exponent_digits > 0) i = j;
  }
  return i - at;
}

size_t skip_blanks(Text text, size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

// An unsigned integer of up to 48 words of 32 bits, lowest first: enough
// for any double times a power of ten that the formats here need.
struct Big {
  static constexpr int capacity = 48;
  uint32_t word[capacity] = {};
  int size = 0;

  void trim() {
    while (size > 0 && word[size - 1] == 0) --size;
  }
  void multiply(uint32_t factor) {
    uint64_t carry = 0;
    for (int i = 0; i < size; ++i) {
      const uint64_t product = static_cast<uint64_t>(word[i]) * factor + carry;
      word[i] = static_cast<uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0 && size < capacity) word[size++] = static_cast<uint32_t>(carry);
  }
  // Gives the remainder.
  uint32_t divide(uint32_t divisor) {
    uint64_t rest = 0;
    for (int i = size - 1; i >= 0; --i) {
      const uint64_t part = (rest << 32) | word[i];
      word[i] = static_cast<uint32_t>(part / divisor);
      rest = part % divisor;
    }
    trim();
    return static_cast<uint32_t>(rest);
  }
  void shift_left(int bits) {
    const int words = bits / 32, rest = bits % 32;
    if (size == 0) return;
    int top = size + words + 1;
    if (top > capacity) top = capacity;
    for (int i = top - 1; i >= 0; --i) {
      const int from = i - words;
      uint32_t value = 0;
      if (from >= 0 && from < size) value = word[from] << rest;
      if (rest != 0 && from - 1 >= 0 && from - 1 < size) value |= word[from - 1] >> (32 - rest);
      word[i] = value;
    }
    size = top;
    trim();
  }
  // Gives whether a bit that was not zero fell out.
  bool shift_right(int bits) {
    bool lost = false;
    const int words = bits / 32, rest = bits % 32;
    for (int i = 0; i < size && i < words; ++i) lost |= word[i] != 0;
    if (words < size && rest != 0) lost |= (word[words] & ((1u << rest) - 1)) != 0;
    for (int i = 0; i < size; ++i) {
      const int from = i + words;
      uint32_t value = 0;
      if (from < size) value = word[from] >> rest;
      if (rest != 0 && from + 1 < size) value |= word[from + 1] << (32 - rest);
      word[i] = value;
    }
    size = words >= size ? 0 : size - words;
    trim();
    return lost;
  }
  void add_one() {
    for (int i = 0; i < size; ++i) {
      if (++word[i] != 0) return;
    }
    if (size < capacity) word[size++] = 1;
  }
  bool is_odd() const { return size > 0 && (word[0] & 1) != 0; }
  // The decimal digits into `out`; gives how many ("0" for zero).
  int digits(char* out) {
    char reversed[Big::capacity * 10];
    int count = 0;
    do {
      uint32_t chunk = divide(1000000000);
      for (int i = 0; i < 9; ++i) {
        reversed[count++] = static_cast<char>('0' + chunk % 10);
        chunk /= 10;
        if (size == 0 && chunk == 0) break;
      }
    } while (size > 0);
    for (int i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
    return count;
  }
};

// |value| times 10 to the `power`, rounded to an integer, ties to even, as
// printf rounds the exact binary value.
Big scaled(double value, int power) {
  uint64_t bits;
  __builtin_memcpy(&bits, &value, sizeof bits);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  int exponent;
  if (biased == 0) {
    exponent = -1074;
  } else {
    mantissa |= uint64_t{1} << 52;
    exponent = biased - 1075;
  }
  Big n;
  n.word[0] = static_cast<uint32_t>(mantissa);
  n.word[1] = static_cast<uint32_t>(mantissa >> 32);
  n.size = 2;
  n.trim();
  if (exponent > 0) n.shift_left(exponent);
  for (int i = 0; i < power; ++i) n.multiply(10);
  n.shift_left(1);  // one bit more, for the half
  bool lost = exponent < 0 && n.shift_right(-exponent);
  for (int i = 0; i > power; --i) lost |= n.divide(10) != 0;
  const bool half = n.is_odd();
  n.shift_right(1);
  if (half && (lost || n.is_odd())) n.add_one();
  return n;
}

bool is_negative(double value) {
  uint64_t bits;
  __builtin_memcpy(&bits, &value, sizeof bits);
  return (bits >> 63) != 0;
}

}  // namespace

double leading_number(Text text) {
  const size_t at = skip_blanks(text, 0);
  const size_t length = number_length(text, at);
  if (length == 0) return 0;
  char number[512];
  const size_t kept = length < sizeof number - 1 ? length : sizeof number - 1;
  for (size_t i = 0; i < kept; ++i) number[i] = text[at + i];
  number[kept] = '\0';
  return strtod(number, nullptr);
}

bool is_number(Text text) {
  const size_t at = skip_blanks(text, 0);
  const size_t length = number_length(text, at);
  return length > 0 && skip_blanks(text, at + length) == text.size();
}

bool same_figure(Text a, Text b) {
  if (is_number(a) && is_number(b)) return leading_number(a) == leading_number(b);
  return a == b;
}

int format_fixed(double value, int digits, char* out) {
  int length = 0;
  if (is_negative(value)) out[length++] = '-';
  Big n = scaled(value, digits);
  char figures[Big::capacity * 10];
  const int count = n.digits(figures);
  // The figures before the point, at least "0", then the fraction, filled
  // out in front with zeros.
  if (count <= digits) {
    out[length++] = '0';
  } else {
    for (int i = 0; i < count - digits; ++i) out[length++] = figures[i];
  }
  if (digits > 0) {
    out[length++] = '.';
    for (int i = digits; i > 0; --i) out[length++] = i > count ? '0' : figures[count - i];
  }
  return length;
}

int format_two_figures(double value, char* out) {
  int length = 0;
  if (is_negative(value)) out[length++] = '-';
  if (value == 0) {
    out[length++] = '0';
    return length;
  }
  const double size = value < 0 ? -value : value;
  // The power of ten of the first figure: estimated, then set right by the
  // rounded figures themselves.
  int power = static_cast<int>(floor(log10(size)));
  Big n;
  for (int tries = 0; tries < 4; ++tries) {
    n = scaled(size, 1 - power);
    Big copy = n;
    char figures[Big::capacity * 10];
    const int count = copy.digits(figures);
    if (count > 2) {
      ++power;
    } else if (count < 2) {
      --power;
    } else {
      break;
    }
  }
  char figures[Big::capacity * 10];
  n.digits(figures);
  const char first = figures[0], second = figures[1];
  if (power < -4 || power >= 2) {
    out[length++] = first;
    if (second != '0') {
      out[length++] = '.';
      out[length++] = second;
    }
    out[length++] = 'e';
    out[length++] = power < 0 ? '-' : '+';
    const int magnitude = power < 0 ? -power : power;
    if (magnitude >= 100) out[length++] = static_cast<char>('0' + magnitude / 100);
    out[length++] = static_cast<char>('0' + magnitude / 10 % 10);
    out[length++] = static_cast<char>('0' + magnitude % 10);
    return length;
  }
  if (power == 1) {
    out[length++] = first;
    out[length++] = second;
    return length;
  }
  if (power == 0) {
    out[length++] = first;
    if (second != '0') {
      out[length++] = '.';
      out[length++] = second;
    }
    return length;
  }
  out[length++] = '0';
  out[length++] = '.';
  for (int i = 0; i < -power - 1; ++i) out[length++] = '0';
  out[length++] = first;
  if (second != '0') out[length++] = second;
  return length;
}

}  // namespace core
