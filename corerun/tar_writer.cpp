#include "corerun/tar_writer.h"

namespace core {
namespace {

// `value` in octal, `width` - 1 digits and a NUL, into `field`.
void put_octal(char* field, int width, uint64_t value) {
  field[width - 1] = '\0';
  for (int i = width - 2; i >= 0; --i) {
    field[i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
}

void put_text(char* field, Text text) {
  for (size_t i = 0; i < text.size(); ++i) field[i] = text[i];
}

}  // namespace

bool make_tar_header(Text name, uint64_t size, int64_t mtime, char (&block)[tar_block]) {
  if (name.empty() || name.size() > 100 || size > tar_max_size) return false;
  for (char& c : block) c = '\0';
  put_text(block, name);
  put_octal(block + 100, 8, 0644);
  put_octal(block + 108, 8, 0);
  put_octal(block + 116, 8, 0);
  put_octal(block + 124, 12, size);
  put_octal(block + 136, 12, mtime < 0 ? 0 : static_cast<uint64_t>(mtime));
  block[156] = '0';
  put_text(block + 257, Text("ustar\0" "00", 8));
  // The check sum counts its own field as blanks, and is six digits, a NUL
  // and a blank.
  put_text(block + 148, "        ");
  unsigned sum = 0;
  for (const char c : block) sum += static_cast<unsigned char>(c);
  put_octal(block + 148, 7, sum);
  block[155] = ' ';
  return true;
}

}  // namespace core
