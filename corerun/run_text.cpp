#include "corerun/run_text.h"

namespace core {

void MessageLine::put(Text text) {
  for (const char c : text) {
    if (length < sizeof chars) chars[length++] = c;
  }
}

void MessageLine::put_field(Text text) {
  for (const char c : text) {
    if (c == '\n') break;
    if (length < sizeof chars) chars[length++] = c == '\t' ? ' ' : c;
  }
}

void MessageLine::put_number(int64_t number) {
  if (number < 0) {
    put("-");
    number = -number;
  }
  char digits[24];
  put(Text(digits, static_cast<size_t>(put_decimal(static_cast<unsigned long>(number), digits))));
}

void MessageLine::put_centi(int64_t centi) {
  if (centi < 0) centi = 0;
  put_number(centi / 100);
  const char decimals[3] = {'.', static_cast<char>('0' + centi % 100 / 10),
                            static_cast<char>('0' + centi % 10)};
  put(Text(decimals, 3));
}

ErrorNumber write_whole(Handle handle, Text bytes) {
  while (!bytes.empty()) {
    uint32_t done = 0;
    const ErrorNumber error =
        platform().write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &done);
    if (error != 0) return error;
    if (done == 0) return error_medium_full;
    bytes.remove_prefix(done);
  }
  return 0;
}

Text failure_words(ErrorNumber error) {
  switch (error) {
    case error_medium_full: return "no space left";
    case error_access_denied: return "access denied";
    case error_write_protected: return "a read-only file system";
    case error_no_such_file:
    case error_no_such_path: return "no such file or directory";
    default: return "a failure of the system";
  }
}

}  // namespace core
