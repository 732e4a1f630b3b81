// A system-call fault layer for the tests, loaded into a built program with
// LD_PRELOAD. It stands in front of the C library's read, write and close
// and makes one chosen call on one chosen file fail with a real error, so
// every failure path of the programs can be walked on the real binaries.
//
// Configured by the environment, read once:
//   FAULT_CALL   read, write or close: the call to make fail
//   FAULT_FILE   the last component of the file's path ("cell.cor"; "null"
//                for /dev/null); only descriptors open on it count
//   FAULT_NTH    which of those calls fails, from 1 (default 1)
//   FAULT_ERRNO  the error number the call fails with (default EIO)
//   FAULT_KEEP   write only: write this many bytes and report them, a short
//                write with no error, instead of failing
// A failing close still releases the descriptor, as a close that reports a
// deferred write error does. Every other call goes to the C library as is.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

namespace {

enum class Call { none, read, write, close };

struct Plan {
  Call call = Call::none;
  const char* file = "";
  long nth = 1;
  int error = EIO;
  long keep = -1;  // below 0: fail with `error`
  long seen = 0;   // matching calls so far
};

long number_from(const char* variable, long fallback) {
  const char* text = getenv(variable);
  if (text == nullptr || *text == '\0') return fallback;
  return strtol(text, nullptr, 10);
}

Call call_from(const char* name) {
  if (name == nullptr) return Call::none;
  if (std::strcmp(name, "read") == 0) return Call::read;
  if (std::strcmp(name, "write") == 0) return Call::write;
  if (std::strcmp(name, "close") == 0) return Call::close;
  return Call::none;
}

Plan& plan() {
  static Plan planned = [] {
    Plan p;
    p.call = call_from(getenv("FAULT_CALL"));
    if (const char* file = getenv("FAULT_FILE")) p.file = file;
    p.nth = number_from("FAULT_NTH", 1);
    p.error = static_cast<int>(number_from("FAULT_ERRNO", EIO));
    p.keep = number_from("FAULT_KEEP", -1);
    return p;
  }();
  return planned;
}

// Is `fd` open on the planned file? Asked through /proc, before the call.
bool is_planned_file(int fd) {
  char link[32] = "/proc/self/fd/";
  char digits[12];
  int count = 0;
  unsigned value = static_cast<unsigned>(fd);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char* end = link + std::strlen(link);
  while (count > 0) *end++ = digits[--count];
  *end = '\0';

  char path[4096];
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return false;
  path[length] = '\0';
  const char* last = std::strrchr(path, '/');
  return std::strcmp(last != nullptr ? last + 1 : path, plan().file) == 0;
}

// True when this call is the one planned to fail.
bool strikes(Call call, int fd) {
  Plan& p = plan();
  if (p.call != call || fd < 0 || !is_planned_file(fd)) return false;
  return ++p.seen == p.nth;
}

template <typename Function>
Function next(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  Function function;
  std::memcpy(&function, &found, sizeof function);
  return function;
}

using ReadFunction = ssize_t (*)(int, void*, size_t);
using WriteFunction = ssize_t (*)(int, const void*, size_t);
using CloseFunction = int (*)(int);

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t size) {
  static ReadFunction real = next<ReadFunction>("read");
  if (strikes(Call::read, fd)) {
    errno = plan().error;
    return -1;
  }
  return real(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  static WriteFunction real = next<WriteFunction>("write");
  if (strikes(Call::write, fd)) {
    const long keep = plan().keep;
    if (keep < 0) {
      errno = plan().error;
      return -1;
    }
    return real(fd, buffer, static_cast<size_t>(keep) < size ? static_cast<size_t>(keep) : size);
  }
  return real(fd, buffer, size);
}

int close(int fd) {
  static CloseFunction real = next<CloseFunction>("close");
  const bool failing = strikes(Call::close, fd);
  const int result = real(fd);
  if (failing && result == 0) {
    errno = plan().error;
    return -1;
  }
  return result;
}

}  // extern "C"
