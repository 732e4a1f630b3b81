#include "common/platform.h"

namespace core {
namespace {

Platform* current = nullptr;

}  // namespace

Platform& platform() { return current != nullptr ? *current : native_platform(); }

void use_platform(Platform* replacement) { current = replacement; }

void name_beside(const char* name, unsigned long process, char* beside, int capacity) {
  constexpr int room = 5 + 20 + 1;  // ".tmp-", the digits, the NUL
  int length = 0;
  for (; name[length] != '\0' && length < capacity - room; ++length) {
    beside[length] = name[length];
  }
  for (const char* mark = ".tmp-"; *mark != '\0'; ++mark) beside[length++] = *mark;
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + process % 10);
    process /= 10;
  } while (process != 0);
  while (count > 0) beside[length++] = digits[--count];
  beside[length] = '\0';
}

}  // namespace core
