// A system-call fault layer for the tests, loaded into a built program with
// LD_PRELOAD. It stands in front of the C library's read, write, close,
// ftruncate, rename and unlink, and at one chosen call on one chosen file it
// fails the call with a real error, or sends the process a signal, so every
// failure path and every break of the programs can be walked on the real
// binaries.
//
// Configured by the environment, read once:
//   FAULT_CALL    read, write, close, ftruncate, rename or unlink: the calls
//                 watched
//   FAULT_FILE    the last component of the file's path ("cell.cor"; "null"
//                 for /dev/null); only calls on it count. A trailing "*"
//                 takes every name that begins with what stands before it
//                 ("cell_.bat*" also takes "cell_.bat.tmp-4711"). A rename
//                 counts when either of its names is taken.
//   FAULT_NTH     which of the watched calls strikes, from 1 (default 1)
//   FAULT_ERRNO   the error number the striking call fails with (default
//                 EIO)
//   FAULT_KEEP    write only: write this many bytes and report them, a short
//                 write with no error, instead of failing
//   FAULT_SIGNAL  a signal number: the striking call first sends the process
//                 that signal, as a break or a kill from outside would
//                 arrive just then. The call then goes ahead as asked for,
//                 unless FAULT_ERRNO or FAULT_KEEP is given too, when it
//                 fails as planned (an interrupted write is EINTR). With
//                 FAULT_KEEP the write first writes that many bytes and the
//                 signal comes after them: a kill that Linux takes inside a
//                 write, where the write stops at a page boundary.
//   FAULT_PAUSE_US  every watched call, not only the striking one, waits
//                 this many microseconds once it is done: a slow disk, which
//                 widens the gaps between calls for signals sent from outside
//   FAULT_REPORT  a path: the striking call appends "struck\n" to it first,
//                 so a test knows that the planned call happened
//   FAULT_LOCK_ERRNO  an error number: every fcntl lock request (F_SETLK,
//                 F_SETLKW and their open-file forms) fails with it, as on a
//                 file system that cannot lock (ENOLCK: NFS without its lock
//                 service; ENOSYS: a parallel file system mounted without
//                 locks). Independent of the planned call above.
//   FAULT_LOCK_FILE  only lock requests on this file are refused, given as
//                 FAULT_FILE is; without it, those on every file
// A failing close still releases the descriptor, as a close that reports a
// deferred write error does. Every other call goes to the C library as is.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace {

enum class Call { none, read, write, close, ftruncate, rename, unlink };

// A file's name as FAULT_FILE and FAULT_LOCK_FILE give it.
struct Pattern {
  const char* file = "";
  std::size_t file_length = 0;
  bool prefix = false;  // ended in "*"
  bool any = false;     // not given: every file
};

Pattern pattern_from(const char* variable) {
  Pattern pattern;
  const char* file = getenv(variable);
  pattern.any = file == nullptr;
  if (file != nullptr) pattern.file = file;
  pattern.file_length = std::strlen(pattern.file);
  if (pattern.file_length > 0 && pattern.file[pattern.file_length - 1] == '*') {
    pattern.prefix = true;
    --pattern.file_length;
  }
  return pattern;
}

struct Plan {
  Call call = Call::none;
  Pattern file;
  long nth = 1;
  int error = EIO;
  long keep = -1;      // below 0: fail with `error`
  int signal = 0;      // 0: no signal
  bool fails = true;   // the striking call fails (else it only signals)
  long pause_us = 0;
  const char* report = nullptr;
  long seen = 0;       // matching calls so far
  int lock_error = 0;  // not 0: every lock request fails with it
  Pattern lock_file;   // on these files
};

bool is_set(const char* variable) {
  const char* text = getenv(variable);
  return text != nullptr && *text != '\0';
}

long number_from(const char* variable, long fallback) {
  if (!is_set(variable)) return fallback;
  return strtol(getenv(variable), nullptr, 10);
}

Call call_from(const char* name) {
  if (name == nullptr) return Call::none;
  constexpr struct {
    const char* name;
    Call call;
  } calls[] = {{"read", Call::read},           {"write", Call::write},
               {"close", Call::close},         {"ftruncate", Call::ftruncate},
               {"rename", Call::rename},       {"unlink", Call::unlink}};
  for (const auto& known : calls) {
    if (std::strcmp(name, known.name) == 0) return known.call;
  }
  return Call::none;
}

Plan& plan() {
  static Plan planned = [] {
    Plan p;
    p.call = call_from(getenv("FAULT_CALL"));
    p.file = pattern_from("FAULT_FILE");
    p.file.any = false;  // without it, no file is planned
    p.nth = number_from("FAULT_NTH", 1);
    p.error = static_cast<int>(number_from("FAULT_ERRNO", EIO));
    p.keep = number_from("FAULT_KEEP", -1);
    p.signal = static_cast<int>(number_from("FAULT_SIGNAL", 0));
    p.fails = p.signal == 0 || is_set("FAULT_ERRNO") || is_set("FAULT_KEEP");
    p.pause_us = number_from("FAULT_PAUSE_US", 0);
    if (is_set("FAULT_REPORT")) p.report = getenv("FAULT_REPORT");
    p.lock_error = static_cast<int>(number_from("FAULT_LOCK_ERRNO", 0));
    p.lock_file = pattern_from("FAULT_LOCK_FILE");
    return p;
  }();
  return planned;
}

// Is `path`'s last component one that `pattern` takes?
bool matches(const Pattern& pattern, const char* path) {
  if (pattern.any) return true;
  if (path == nullptr) return false;
  const char* last = std::strrchr(path, '/');
  const char* name = last != nullptr ? last + 1 : path;
  if (pattern.prefix) return std::strncmp(name, pattern.file, pattern.file_length) == 0;
  return std::strcmp(name, pattern.file) == 0;
}

bool is_planned_name(const char* path) { return matches(plan().file, path); }

// Is `fd` open on a file that `pattern` takes? Asked through /proc, before
// the call.
bool is_file_of(const Pattern& pattern, int fd) {
  if (pattern.any) return true;
  if (fd < 0) return false;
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
  return matches(pattern, path);
}

bool is_planned_file(int fd) { return is_file_of(plan().file, fd); }

// The raw calls, so that the layer never passes through itself.
void report_strike() {
  const char* path = plan().report;
  if (path == nullptr) return;
  const int fd = static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (fd < 0) return;
  (void)syscall(SYS_write, fd, "struck\n", 7);
  (void)syscall(SYS_close, fd);
}

void pause_if_slow() {
  const long us = plan().pause_us;
  if (us <= 0) return;
  timespec wait{us / 1000000, (us % 1000000) * 1000};
  // A signal that the program takes and returns from cuts the pause short;
  // the rest is waited out.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

// What a watched call does: none, fail (errno set, or a short write), or
// go ahead. A planned signal is sent here, before the call.
enum class Strike { none, fail, go_ahead };

void send_planned_signal() {
  const int saved = errno;
  kill(getpid(), plan().signal);
  errno = saved;
}

// A short write with a signal has the signal come after its bytes.
bool signals_inside_write(Call call) {
  return call == Call::write && plan().signal != 0 && plan().keep >= 0;
}

Strike strikes(Call call, bool on_planned_file) {
  Plan& p = plan();
  if (p.call != call || !on_planned_file) return Strike::none;
  if (++p.seen != p.nth) return Strike::none;
  report_strike();
  if (p.signal != 0 && !signals_inside_write(call)) send_planned_signal();
  return p.fails ? Strike::fail : Strike::go_ahead;
}

// Runs after the call, keeping its errno.
struct PauseAfter {
  bool watched;
  ~PauseAfter() {
    if (!watched) return;
    const int saved = errno;
    pause_if_slow();
    errno = saved;
  }
};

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
using TruncateFunction = int (*)(int, off_t);
// With 64-bit offsets on a 32-bit system the headers rename ftruncate to
// ftruncate64, the definition below with it; the next one has that name too.
constexpr const char* ftruncate_name = sizeof(off_t) > sizeof(long) ? "ftruncate64" : "ftruncate";
using RenameFunction = int (*)(const char*, const char*);
using UnlinkFunction = int (*)(const char*);
using FcntlFunction = int (*)(int, int, ...);

#if defined(__USE_FILE_OFFSET64)
constexpr const char* fcntl_name = "fcntl64";
#else
constexpr const char* fcntl_name = "fcntl";
#endif

bool is_lock_request(int command) {
  return command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK ||
         command == F_OFD_SETLKW;
}

// Every fcntl command takes one argument at most, an int or a pointer; it
// is passed on as the widest of them.
int forward_fcntl(const char* name, int fd, int command, va_list arguments) {
  const FcntlFunction real = next<FcntlFunction>(name);
  void* argument = va_arg(arguments, void*);
  if (plan().lock_error != 0 && is_lock_request(command) && is_file_of(plan().lock_file, fd)) {
    errno = plan().lock_error;
    return -1;
  }
  return real(fd, command, argument);
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t size) {
  static ReadFunction real = next<ReadFunction>("read");
  const bool watched = plan().call == Call::read && is_planned_file(fd);
  PauseAfter pause{watched};
  if (strikes(Call::read, watched) == Strike::fail) {
    errno = plan().error;
    return -1;
  }
  return real(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  static WriteFunction real = next<WriteFunction>("write");
  const bool watched = plan().call == Call::write && is_planned_file(fd);
  PauseAfter pause{watched};
  if (strikes(Call::write, watched) == Strike::fail) {
    const long keep = plan().keep;
    if (keep < 0) {
      errno = plan().error;
      return -1;
    }
    const ssize_t written =
        real(fd, buffer, static_cast<size_t>(keep) < size ? static_cast<size_t>(keep) : size);
    if (signals_inside_write(Call::write)) send_planned_signal();
    return written;
  }
  return real(fd, buffer, size);
}

int close(int fd) {
  static CloseFunction real = next<CloseFunction>("close");
  const bool watched = plan().call == Call::close && is_planned_file(fd);
  PauseAfter pause{watched};
  const bool failing = strikes(Call::close, watched) == Strike::fail;
  const int result = real(fd);
  if (failing && result == 0) {
    errno = plan().error;
    return -1;
  }
  return result;
}

int ftruncate(int fd, off_t length) {
  static TruncateFunction real = next<TruncateFunction>(ftruncate_name);
  const bool watched = plan().call == Call::ftruncate && is_planned_file(fd);
  PauseAfter pause{watched};
  if (strikes(Call::ftruncate, watched) == Strike::fail) {
    errno = plan().error;
    return -1;
  }
  return real(fd, length);
}

int rename(const char* from, const char* to) {
  static RenameFunction real = next<RenameFunction>("rename");
  const bool watched =
      plan().call == Call::rename && (is_planned_name(from) || is_planned_name(to));
  PauseAfter pause{watched};
  if (strikes(Call::rename, watched) == Strike::fail) {
    errno = plan().error;
    return -1;
  }
  return real(from, to);
}

int unlink(const char* path) {
  static UnlinkFunction real = next<UnlinkFunction>("unlink");
  const bool watched = plan().call == Call::unlink && is_planned_name(path);
  PauseAfter pause{watched};
  if (strikes(Call::unlink, watched) == Strike::fail) {
    errno = plan().error;
    return -1;
  }
  return real(path);
}

// With 64-bit offsets the headers rename fcntl to fcntl64, the definition
// below with it: that is the name the programs call, and the next one.
int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  const int result = forward_fcntl(fcntl_name, fd, command, arguments);
  va_end(arguments);
  return result;
}

}  // extern "C"
