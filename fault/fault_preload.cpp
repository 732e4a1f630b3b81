// A system-call fault layer for the tests, loaded into a built program with
// LD_PRELOAD. It stands in front of the C library's read, write, close,
// ftruncate, rename, unlink, open, lstat, stat and fcntl (each under every
// name the C library gives it: open64 and openat, lstat64 and fstatat,
// ftruncate64, renameat, unlinkat, fcntl64, and the __lxstat forms of older
// C libraries), and at one chosen call on one chosen file it fails the call
// with a real error, or sends the process a signal, so every failure path
// and every break of the programs can be walked on the real binaries. It
// also stops a run at a chosen call, so that a test can act while the run
// stands still there, and shifts the run's clock.
//
// Configured by the environment, read once:
//   FAULT_CALL    read, write, close, ftruncate, rename, unlink, open, lstat,
//                 stat or fcntl: the calls watched
//   FAULT_FILE    the last component of the file's path ("cell.cor"; "null"
//                 for /dev/null); only calls on it count. A trailing "*"
//                 takes every name that begins with what stands before it
//                 ("cell_.bat*" also takes "cell_.bat.tmp-4711"). A rename
//                 counts when either of its names is taken; a call on an
//                 open file that was removed meanwhile counts by the name it
//                 had.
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
//   FAULT_STOP_AT  CALL:N or CALL:N:FILE, CALL one of FAULT_CALL's (openat
//                 is open): right before its N-th call of CALL (from 1), on
//                 any file or only on FILE (given as FAULT_FILE is), the
//                 process sends itself SIGSTOP, as a run that the system
//                 stalls just there; a test sees it stopped (state T in
//                 /proc/PID/stat), acts, and sends SIGCONT. The call then
//                 goes ahead, or strikes as planned above: the stop comes
//                 first. Independent of the planned call.
//   FAULT_CLOCK_SHIFT  seconds: clock_gettime of the real-time clocks,
//                 gettimeofday and time report the time that much later
//                 (earlier when below 0), as on a host whose clock is off.
//                 The monotonic clocks and the file system's times stay.
//   FAULT_SLEPT  a path: nanosleep sleeps not at all and counts instead,
//                 and the path holds the milliseconds asked for so far, in
//                 decimal: a virtual clock for the run's waits, so that a
//                 test sees a wait of the 30 s bound without waiting it out.
//   FAULT_HOST_NAME  gethostname reports this name: a run of another host
//                 that shares the file system, whose liveness no run of
//                 this host can see.
// A failing close still releases the descriptor, as a close that reports a
// deferred write error does. Every other call goes to the C library as is.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace {

enum class Call { none, read, write, close, ftruncate, rename, unlink, open, lstat, stat, fcntl };

// A file's name as FAULT_FILE and FAULT_LOCK_FILE give it.
struct Pattern {
  const char* file = "";
  std::size_t file_length = 0;
  bool prefix = false;  // ended in "*"
  bool any = false;     // not given: every file
};

Pattern pattern_of(const char* file) {
  Pattern pattern;
  pattern.any = file == nullptr;
  if (file != nullptr) pattern.file = file;
  pattern.file_length = std::strlen(pattern.file);
  if (pattern.file_length > 0 && pattern.file[pattern.file_length - 1] == '*') {
    pattern.prefix = true;
    --pattern.file_length;
  }
  return pattern;
}

Pattern pattern_from(const char* variable) { return pattern_of(getenv(variable)); }

struct Plan {
  Call call = Call::none;
  Pattern file;
  long nth = 1;
  int error = EIO;
  long keep = -1;     // below 0: fail with `error`
  int signal = 0;     // 0: no signal
  bool fails = true;  // the striking call fails (else it only signals)
  long pause_us = 0;
  const char* report = nullptr;
  long seen = 0;                // matching calls so far
  int lock_error = 0;           // not 0: every lock request fails with it
  Pattern lock_file;            // on these files
  Call stop_call = Call::none;  // FAULT_STOP_AT
  long stop_nth = 0;
  Pattern stop_file;
  long stop_seen = 0;
  long clock_shift = 0;  // seconds added to the real-time clocks
  const char* slept = nullptr;  // FAULT_SLEPT
};

bool is_set(const char* variable) {
  const char* text = getenv(variable);
  return text != nullptr && *text != '\0';
}

long number_from(const char* variable, long fallback) {
  if (!is_set(variable)) return fallback;
  return strtol(getenv(variable), nullptr, 10);
}

// The call named by the first `length` characters of `name`.
Call call_from(const char* name, std::size_t length) {
  if (name == nullptr) return Call::none;
  constexpr struct {
    const char* name;
    Call call;
  } calls[] = {{"read", Call::read},           {"write", Call::write},   {"close", Call::close},
               {"ftruncate", Call::ftruncate}, {"rename", Call::rename}, {"unlink", Call::unlink},
               {"open", Call::open},           {"openat", Call::open},   {"lstat", Call::lstat},
               {"stat", Call::stat},           {"fcntl", Call::fcntl}};
  for (const auto& known : calls) {
    if (std::strlen(known.name) == length && std::strncmp(name, known.name, length) == 0) {
      return known.call;
    }
  }
  return Call::none;
}

Call call_from(const char* name) {
  return name == nullptr ? Call::none : call_from(name, std::strlen(name));
}

// FAULT_STOP_AT: "CALL:N" or "CALL:N:FILE".
void read_stop(Plan& p) {
  const char* text = getenv("FAULT_STOP_AT");
  if (text == nullptr) return;
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return;
  p.stop_call = call_from(text, static_cast<std::size_t>(colon - text));
  char* rest = nullptr;
  p.stop_nth = strtol(colon + 1, &rest, 10);
  p.stop_file = pattern_of(rest != nullptr && *rest == ':' ? rest + 1 : nullptr);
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
    read_stop(p);
    p.clock_shift = number_from("FAULT_CLOCK_SHIFT", 0);
    if (is_set("FAULT_SLEPT")) p.slept = getenv("FAULT_SLEPT");
    return p;
  }();
  return planned;
}

// Is `path`'s last component one that `pattern` takes? `length` is the
// path's, which need not end in a NUL.
bool matches(const Pattern& pattern, const char* path, std::size_t length) {
  if (pattern.any) return true;
  if (path == nullptr) return false;
  std::size_t from = length;
  while (from > 0 && path[from - 1] != '/') --from;
  const char* name = path + from;
  const std::size_t name_length = length - from;
  if (pattern.prefix) {
    return name_length >= pattern.file_length &&
           std::strncmp(name, pattern.file, pattern.file_length) == 0;
  }
  return name_length == pattern.file_length &&
         std::strncmp(name, pattern.file, pattern.file_length) == 0;
}

bool matches(const Pattern& pattern, const char* path) {
  return matches(pattern, path, path == nullptr ? 0 : std::strlen(path));
}

// Is `fd` open on a file that `pattern` takes? Asked through /proc, before
// the call. A file removed while open shows there as its last name and
// " (deleted)": it is taken by that name.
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
  constexpr char removed[] = " (deleted)";
  constexpr std::size_t removed_length = sizeof removed - 1;
  std::size_t name_length = static_cast<std::size_t>(length);
  if (name_length > removed_length &&
      std::strcmp(path + name_length - removed_length, removed) == 0) {
    name_length -= removed_length;
  }
  return matches(pattern, path, name_length);
}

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

// Every interposed call comes here first, with `takes` telling whether a
// pattern takes the call's file. The planned stop comes first: the process
// stops itself and goes on once it is continued. True when the planned
// call watches this one.
template <typename Takes>
bool arrive(Call call, Takes takes) {
  Plan& p = plan();
  if (p.stop_call == call && takes(p.stop_file) && ++p.stop_seen == p.stop_nth) {
    const int saved = errno;
    kill(getpid(), SIGSTOP);
    errno = saved;
  }
  return p.call == call && takes(p.file);
}

bool arrive_at_fd(Call call, int fd) {
  return arrive(call, [fd](const Pattern& pattern) { return is_file_of(pattern, fd); });
}

bool arrive_at_name(Call call, const char* path) {
  return arrive(call, [path](const Pattern& pattern) { return matches(pattern, path); });
}

Strike strikes(Call call, bool watched) {
  Plan& p = plan();
  if (!watched) return Strike::none;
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

// A call that strikes fails with the planned error: true then.
bool fails_as_planned(Call call, bool watched) {
  if (strikes(call, watched) != Strike::fail) return false;
  errno = plan().error;
  return true;
}

// The next definition of `name` after this layer's, or `fallback`'s where
// the C library has no `name` (the 64-bit forms where off_t is 64 bits
// anyway, the old __xstat forms in a new C library).
template <typename Function>
Function next(const char* name, const char* fallback = nullptr) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr && fallback != nullptr) found = dlsym(RTLD_NEXT, fallback);
  Function function;
  std::memcpy(&function, &found, sizeof function);
  return function;
}

using ReadFunction = ssize_t (*)(int, void*, size_t);
using WriteFunction = ssize_t (*)(int, const void*, size_t);
using CloseFunction = int (*)(int);
using TruncateFunction = int (*)(int, long);
using Truncate64Function = int (*)(int, int64_t);
using RenameFunction = int (*)(const char*, const char*);
using RenameAtFunction = int (*)(int, const char*, int, const char*);
using RenameAt2Function = int (*)(int, const char*, int, const char*, unsigned);
using UnlinkFunction = int (*)(const char*);
using UnlinkAtFunction = int (*)(int, const char*, int);
using OpenFunction = int (*)(const char*, int, ...);
using OpenAtFunction = int (*)(int, const char*, int, ...);
using StatFunction = int (*)(const char*, void*);
using XstatFunction = int (*)(int, const char*, void*);
using StatAtFunction = int (*)(int, const char*, void*, int);
using XstatAtFunction = int (*)(int, int, const char*, void*, int);
using FcntlFunction = int (*)(int, int, ...);
using ClockFunction = int (*)(clockid_t, struct timespec*);
using TimeOfDayFunction = int (*)(struct timeval*, void*);

bool is_lock_request(int command) {
  return command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK ||
         command == F_OFD_SETLKW;
}

// Every fcntl command takes one argument at most, an int or a pointer; it
// is passed on as the widest of them.
int forward_fcntl(FcntlFunction real, int fd, int command, va_list arguments) {
  void* argument = va_arg(arguments, void*);
  const bool watched = arrive_at_fd(Call::fcntl, fd);
  PauseAfter pause{watched};
  if (fails_as_planned(Call::fcntl, watched)) return -1;
  if (plan().lock_error != 0 && is_lock_request(command) && is_file_of(plan().lock_file, fd)) {
    errno = plan().lock_error;
    return -1;
  }
  return real(fd, command, argument);
}

// The mode of an open that creates a file; none otherwise.
mode_t mode_of(int flags, va_list arguments) {
  if ((flags & O_CREAT) == 0 && (flags & O_TMPFILE) != O_TMPFILE) return 0;
  return static_cast<mode_t>(va_arg(arguments, unsigned));
}

int open_watched(OpenFunction real, const char* path, int flags, mode_t mode) {
  const bool watched = arrive_at_name(Call::open, path);
  PauseAfter pause{watched};
  if (fails_as_planned(Call::open, watched)) return -1;
  return real(path, flags, mode);
}

int open_at_watched(OpenAtFunction real, int directory, const char* path, int flags, mode_t mode) {
  const bool watched = arrive_at_name(Call::open, path);
  PauseAfter pause{watched};
  if (fails_as_planned(Call::open, watched)) return -1;
  return real(directory, path, flags, mode);
}

// An fstatat on the descriptor itself (AT_EMPTY_PATH with an empty name) is
// an fstat, and watched by no name.
Call stat_call_of(const char* path, int flags) {
  if ((flags & AT_EMPTY_PATH) != 0 && path != nullptr && *path == '\0') return Call::none;
  return (flags & AT_SYMLINK_NOFOLLOW) != 0 ? Call::lstat : Call::stat;
}

template <typename Forward>
int stat_watched(Call call, const char* path, Forward forward) {
  const bool watched = call != Call::none && arrive_at_name(call, path);
  PauseAfter pause{watched};
  if (fails_as_planned(call, watched)) return -1;
  return forward();
}

bool shifts(clockid_t clock) {
  return plan().clock_shift != 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE ||
                                     clock == CLOCK_TAI || clock == CLOCK_REALTIME_ALARM);
}

}  // namespace

// The interposed calls, each under each name the C library gives it. The
// assembler names keep the headers from renaming them (open to open64, with
// 64-bit offsets): each definition is the one its name says.
#define FAULT_NAMED(name) __asm__(name) __attribute__((visibility("default")))

extern "C" {

ssize_t fault_read(int fd, void* buffer, size_t size) FAULT_NAMED("read");
ssize_t fault_write(int fd, const void* buffer, size_t size) FAULT_NAMED("write");
int fault_close(int fd) FAULT_NAMED("close");
int fault_ftruncate(int fd, long length) FAULT_NAMED("ftruncate");
int fault_ftruncate64(int fd, int64_t length) FAULT_NAMED("ftruncate64");
int fault_rename(const char* from, const char* to) FAULT_NAMED("rename");
int fault_renameat(int from_directory, const char* from, int to_directory, const char* to)
    FAULT_NAMED("renameat");
int fault_renameat2(int from_directory, const char* from, int to_directory, const char* to,
                    unsigned flags) FAULT_NAMED("renameat2");
int fault_unlink(const char* path) FAULT_NAMED("unlink");
int fault_unlinkat(int directory, const char* path, int flags) FAULT_NAMED("unlinkat");
int fault_open(const char* path, int flags, ...) FAULT_NAMED("open");
int fault_open64(const char* path, int flags, ...) FAULT_NAMED("open64");
int fault_openat(int directory, const char* path, int flags, ...) FAULT_NAMED("openat");
int fault_openat64(int directory, const char* path, int flags, ...) FAULT_NAMED("openat64");
int fault_lstat(const char* path, void* status) FAULT_NAMED("lstat");
int fault_lstat64(const char* path, void* status) FAULT_NAMED("lstat64");
int fault_lxstat(int version, const char* path, void* status) FAULT_NAMED("__lxstat");
int fault_lxstat64(int version, const char* path, void* status) FAULT_NAMED("__lxstat64");
int fault_stat(const char* path, void* status) FAULT_NAMED("stat");
int fault_stat64(const char* path, void* status) FAULT_NAMED("stat64");
int fault_xstat(int version, const char* path, void* status) FAULT_NAMED("__xstat");
int fault_xstat64(int version, const char* path, void* status) FAULT_NAMED("__xstat64");
int fault_fstatat(int directory, const char* path, void* status, int flags) FAULT_NAMED("fstatat");
int fault_fstatat64(int directory, const char* path, void* status, int flags)
    FAULT_NAMED("fstatat64");
int fault_fxstatat(int version, int directory, const char* path, void* status, int flags)
    FAULT_NAMED("__fxstatat");
int fault_fxstatat64(int version, int directory, const char* path, void* status, int flags)
    FAULT_NAMED("__fxstatat64");
int fault_fcntl(int fd, int command, ...) FAULT_NAMED("fcntl");
int fault_fcntl64(int fd, int command, ...) FAULT_NAMED("fcntl64");
int fault_clock_gettime(clockid_t clock, struct timespec* now) FAULT_NAMED("clock_gettime");
int fault_gettimeofday(struct timeval* now, void* zone) FAULT_NAMED("gettimeofday");
time_t fault_time(time_t* now) FAULT_NAMED("time");
int fault_nanosleep(const struct timespec* wait, struct timespec* left) FAULT_NAMED("nanosleep");

ssize_t fault_read(int fd, void* buffer, size_t size) {
  static ReadFunction real = next<ReadFunction>("read");
  const bool watched = arrive_at_fd(Call::read, fd);
  PauseAfter pause{watched};
  if (fails_as_planned(Call::read, watched)) return -1;
  return real(fd, buffer, size);
}

ssize_t fault_write(int fd, const void* buffer, size_t size) {
  static WriteFunction real = next<WriteFunction>("write");
  const bool watched = arrive_at_fd(Call::write, fd);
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

int fault_close(int fd) {
  static CloseFunction real = next<CloseFunction>("close");
  const bool watched = arrive_at_fd(Call::close, fd);
  PauseAfter pause{watched};
  const bool failing = strikes(Call::close, watched) == Strike::fail;
  const int result = real(fd);
  if (failing && result == 0) {
    errno = plan().error;
    return -1;
  }
  return result;
}

int fault_ftruncate(int fd, long length) {
  static TruncateFunction real = next<TruncateFunction>("ftruncate");
  const bool watched = arrive_at_fd(Call::ftruncate, fd);
  PauseAfter pause{watched};
  if (fails_as_planned(Call::ftruncate, watched)) return -1;
  return real(fd, length);
}

int fault_ftruncate64(int fd, int64_t length) {
  static Truncate64Function real = next<Truncate64Function>("ftruncate64", "ftruncate");
  const bool watched = arrive_at_fd(Call::ftruncate, fd);
  PauseAfter pause{watched};
  if (fails_as_planned(Call::ftruncate, watched)) return -1;
  return real(fd, length);
}

int fault_rename(const char* from, const char* to) {
  static RenameFunction real = next<RenameFunction>("rename");
  const bool watched = arrive(Call::rename, [from, to](const Pattern& pattern) {
    return matches(pattern, from) || matches(pattern, to);
  });
  PauseAfter pause{watched};
  if (fails_as_planned(Call::rename, watched)) return -1;
  return real(from, to);
}

int fault_renameat(int from_directory, const char* from, int to_directory, const char* to) {
  static RenameAtFunction real = next<RenameAtFunction>("renameat");
  const bool watched = arrive(Call::rename, [from, to](const Pattern& pattern) {
    return matches(pattern, from) || matches(pattern, to);
  });
  PauseAfter pause{watched};
  if (fails_as_planned(Call::rename, watched)) return -1;
  return real(from_directory, from, to_directory, to);
}

int fault_renameat2(int from_directory, const char* from, int to_directory, const char* to,
                    unsigned flags) {
  static RenameAt2Function real = next<RenameAt2Function>("renameat2");
  const bool watched = arrive(Call::rename, [from, to](const Pattern& pattern) {
    return matches(pattern, from) || matches(pattern, to);
  });
  PauseAfter pause{watched};
  if (fails_as_planned(Call::rename, watched)) return -1;
  return real(from_directory, from, to_directory, to, flags);
}

int fault_unlink(const char* path) {
  static UnlinkFunction real = next<UnlinkFunction>("unlink");
  const bool watched = arrive_at_name(Call::unlink, path);
  PauseAfter pause{watched};
  if (fails_as_planned(Call::unlink, watched)) return -1;
  return real(path);
}

int fault_unlinkat(int directory, const char* path, int flags) {
  static UnlinkAtFunction real = next<UnlinkAtFunction>("unlinkat");
  const bool watched = arrive_at_name(Call::unlink, path);
  PauseAfter pause{watched};
  if (fails_as_planned(Call::unlink, watched)) return -1;
  return real(directory, path, flags);
}

int fault_open(const char* path, int flags, ...) {
  static OpenFunction real = next<OpenFunction>("open");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  return open_watched(real, path, flags, mode);
}

int fault_open64(const char* path, int flags, ...) {
  static OpenFunction real = next<OpenFunction>("open64", "open");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  return open_watched(real, path, flags, mode);
}

int fault_openat(int directory, const char* path, int flags, ...) {
  static OpenAtFunction real = next<OpenAtFunction>("openat");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  return open_at_watched(real, directory, path, flags, mode);
}

int fault_openat64(int directory, const char* path, int flags, ...) {
  static OpenAtFunction real = next<OpenAtFunction>("openat64", "openat");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  return open_at_watched(real, directory, path, flags, mode);
}

int fault_lstat(const char* path, void* status) {
  static StatFunction real = next<StatFunction>("lstat");
  return stat_watched(Call::lstat, path, [&] { return real(path, status); });
}

int fault_lstat64(const char* path, void* status) {
  static StatFunction real = next<StatFunction>("lstat64", "lstat");
  return stat_watched(Call::lstat, path, [&] { return real(path, status); });
}

int fault_lxstat(int version, const char* path, void* status) {
  static XstatFunction real = next<XstatFunction>("__lxstat");
  return stat_watched(Call::lstat, path, [&] { return real(version, path, status); });
}

int fault_lxstat64(int version, const char* path, void* status) {
  static XstatFunction real = next<XstatFunction>("__lxstat64", "__lxstat");
  return stat_watched(Call::lstat, path, [&] { return real(version, path, status); });
}

int fault_stat(const char* path, void* status) {
  static StatFunction real = next<StatFunction>("stat");
  return stat_watched(Call::stat, path, [&] { return real(path, status); });
}

int fault_stat64(const char* path, void* status) {
  static StatFunction real = next<StatFunction>("stat64", "stat");
  return stat_watched(Call::stat, path, [&] { return real(path, status); });
}

int fault_xstat(int version, const char* path, void* status) {
  static XstatFunction real = next<XstatFunction>("__xstat");
  return stat_watched(Call::stat, path, [&] { return real(version, path, status); });
}

int fault_xstat64(int version, const char* path, void* status) {
  static XstatFunction real = next<XstatFunction>("__xstat64", "__xstat");
  return stat_watched(Call::stat, path, [&] { return real(version, path, status); });
}

int fault_fstatat(int directory, const char* path, void* status, int flags) {
  static StatAtFunction real = next<StatAtFunction>("fstatat");
  return stat_watched(stat_call_of(path, flags), path,
                      [&] { return real(directory, path, status, flags); });
}

int fault_fstatat64(int directory, const char* path, void* status, int flags) {
  static StatAtFunction real = next<StatAtFunction>("fstatat64", "fstatat");
  return stat_watched(stat_call_of(path, flags), path,
                      [&] { return real(directory, path, status, flags); });
}

int fault_fxstatat(int version, int directory, const char* path, void* status, int flags) {
  static XstatAtFunction real = next<XstatAtFunction>("__fxstatat");
  return stat_watched(stat_call_of(path, flags), path,
                      [&] { return real(version, directory, path, status, flags); });
}

int fault_fxstatat64(int version, int directory, const char* path, void* status, int flags) {
  static XstatAtFunction real = next<XstatAtFunction>("__fxstatat64", "__fxstatat");
  return stat_watched(stat_call_of(path, flags), path,
                      [&] { return real(version, directory, path, status, flags); });
}

// A program built with 64-bit offsets calls fcntl64 where the C library has
// it (glibc 2.28 on); each name goes on to the C library's own.
int fault_fcntl(int fd, int command, ...) {
  static FcntlFunction real = next<FcntlFunction>("fcntl");
  va_list arguments;
  va_start(arguments, command);
  const int result = forward_fcntl(real, fd, command, arguments);
  va_end(arguments);
  return result;
}

int fault_fcntl64(int fd, int command, ...) {
  static FcntlFunction real = next<FcntlFunction>("fcntl64", "fcntl");
  va_list arguments;
  va_start(arguments, command);
  const int result = forward_fcntl(real, fd, command, arguments);
  va_end(arguments);
  return result;
}

int fault_clock_gettime(clockid_t clock, struct timespec* now) {
  static ClockFunction real = next<ClockFunction>("clock_gettime");
  const int result = real(clock, now);
  if (result == 0 && now != nullptr && shifts(clock)) now->tv_sec += plan().clock_shift;
  return result;
}

int fault_gettimeofday(struct timeval* now, void* zone) {
  static TimeOfDayFunction real = next<TimeOfDayFunction>("gettimeofday");
  const int result = real(now, zone);
  if (result == 0 && now != nullptr) now->tv_sec += plan().clock_shift;
  return result;
}

using HostNameFunction = int (*)(char*, size_t);
int fault_gethostname(char* name, size_t length) FAULT_NAMED("gethostname");
int fault_gethostname(char* name, size_t length) {
  static HostNameFunction real = next<HostNameFunction>("gethostname");
  static const char* given = getenv("FAULT_HOST_NAME");
  if (given == nullptr) return real(name, length);
  const size_t size = std::strlen(given);
  if (size >= length) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(name, given, size + 1);
  return 0;
}

// From the real-time clock, shifted as clock_gettime shifts it.
time_t fault_time(time_t* now) {
  struct timespec clock {};
  if (fault_clock_gettime(CLOCK_REALTIME, &clock) != 0) return static_cast<time_t>(-1);
  if (now != nullptr) *now = clock.tv_sec;
  return clock.tv_sec;
}

// The virtual clock of FAULT_SLEPT: the wait asked for is counted, not
// slept, and the count written over the file's first bytes with the
// system calls themselves, which no plan watches.
namespace {
long long slept_ms = 0;
int slept_fd = -1;
int count_sleep(long long seconds, long long nanoseconds) {
  slept_ms += seconds * 1000 + nanoseconds / 1000000;
  if (slept_fd < 0) {
    slept_fd = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, plan().slept, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  if (slept_fd >= 0) {
    // The digits from the end of the buffer back, then a line feed.
    char digits[24];
    int first = sizeof digits - 1;
    digits[first] = '\n';
    long long rest = slept_ms;
    do {
      digits[--first] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest > 0);
    const int length = static_cast<int>(sizeof digits) - first;
    // lseek and write rather than pwrite64, whose offset some 32-bit
    // systems take in two halves.
    syscall(SYS_lseek, slept_fd, 0L, SEEK_SET);
    syscall(SYS_write, slept_fd, digits + first, static_cast<size_t>(length));
  }
  return 0;
}
}  // namespace

using SleepFunction = int (*)(const struct timespec*, struct timespec*);
int fault_nanosleep(const struct timespec* wait, struct timespec* left) {
  if (plan().slept != nullptr && wait != nullptr) {
    // `left` may be `wait` itself.
    const long long seconds = wait->tv_sec;
    const long long nanoseconds = wait->tv_nsec;
    if (left != nullptr) *left = timespec{};
    return count_sleep(seconds, nanoseconds);
  }
  static SleepFunction real = next<SleepFunction>("nanosleep");
  return real(wait, left);
}

#if __SIZEOF_POINTER__ == 4
// A 32-bit program built with 64-bit times (_TIME_BITS=64) calls these
// instead; each of their times begins with its seconds, 64 bits wide.
using Clock64Function = int (*)(clockid_t, void*);
using TimeOfDay64Function = int (*)(void*, void*);
int fault_clock_gettime64(clockid_t clock, void* now) FAULT_NAMED("__clock_gettime64");
int fault_gettimeofday64(void* now, void* zone) FAULT_NAMED("__gettimeofday64");
int64_t fault_time64(int64_t* now) FAULT_NAMED("__time64");
int fault_nanosleep64(const void* wait, void* left) FAULT_NAMED("__nanosleep64");

int fault_clock_gettime64(clockid_t clock, void* now) {
  static Clock64Function real = next<Clock64Function>("__clock_gettime64");
  const int result = real(clock, now);
  if (result == 0 && now != nullptr && shifts(clock)) {
    *static_cast<int64_t*>(now) += plan().clock_shift;
  }
  return result;
}

int fault_gettimeofday64(void* now, void* zone) {
  static TimeOfDay64Function real = next<TimeOfDay64Function>("__gettimeofday64");
  const int result = real(now, zone);
  if (result == 0 && now != nullptr) *static_cast<int64_t*>(now) += plan().clock_shift;
  return result;
}

// A 64-bit time: its seconds, then its nanoseconds.
using Sleep64Function = int (*)(const void*, void*);
int fault_nanosleep64(const void* wait, void* left) {
  if (plan().slept != nullptr && wait != nullptr) {
    // `left` may be `wait` itself.
    const int64_t seconds = static_cast<const int64_t*>(wait)[0];
    const int64_t nanoseconds = static_cast<const int64_t*>(wait)[1];
    if (left != nullptr) {
      static_cast<int64_t*>(left)[0] = 0;
      static_cast<int64_t*>(left)[1] = 0;
    }
    return count_sleep(seconds, nanoseconds);
  }
  static Sleep64Function real = next<Sleep64Function>("__nanosleep64");
  return real(wait, left);
}

int64_t fault_time64(int64_t* now) {
  int64_t clock[2] = {};
  if (fault_clock_gettime64(CLOCK_REALTIME, clock) != 0) return -1;
  if (now != nullptr) *now = clock[0];
  return clock[0];
}
#endif

}  // extern "C"
