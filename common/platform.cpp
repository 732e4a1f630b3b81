#include "common/platform.h"

#include "common/cold.h"

namespace core {
namespace {

Platform* current = nullptr;

}  // namespace

Platform& platform() { return current != nullptr ? *current : native_platform(); }

void use_platform(Platform* replacement) { current = replacement; }

namespace {

// `text`, cut to leave `room` bytes of `capacity`, then `mark` and the
// decimal digits of `number`; gives the length, the NUL not counted.
int put_marked_number(const char* text, const char* mark, unsigned long number, char* out,
                      int capacity, int room) {
  int length = 0;
  for (; text[length] != '\0' && length < capacity - room; ++length) out[length] = text[length];
  for (; *mark != '\0'; ++mark) out[length++] = *mark;
  length += put_decimal(number, out + length);
  out[length] = '\0';
  return length;
}

}  // namespace

int put_decimal(unsigned long number, char* out) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  for (int i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  return count;
}

void name_beside(const char* name, unsigned long process, char* beside, int capacity) {
  constexpr int room = 5 + 20 + 1;  // ".tmp-", the digits, the NUL
  (void)put_marked_number(name, ".tmp-", process, beside, capacity, room);
}

}  // namespace core
