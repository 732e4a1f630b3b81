// The platform on POSIX systems: plain file descriptors and signals.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif
#include <time.h>
#include <unistd.h>

#include "common/cold.h"
#include "common/file_system_kind.h"
#include "common/platform.h"

// A list file keeps growing over a long run: every offset and length is
// 64 bits wide, on 32-bit systems too (the build sets _FILE_OFFSET_BITS=64,
// which makes off_t and the file calls the 64-bit ones).
static_assert(sizeof(off_t) == sizeof(int64_t), "file offsets must be 64 bits wide");

namespace core {
namespace {

enum class Doing { reading, writing, other };

// The calls on a name or a handle that a signal may interrupt (NFS mounted
// with intr, a handler of the run's own): tried again, so that an EINTR is
// never taken for another error, a lock lost or a file that stays.
template <typename Call>
int retrying(Call call) {
  int result;
  do {
    result = call();
  } while (result != 0 && errno == EINTR);
  return result;
}

// Is the directory that should hold `name` missing? Then a missing file is
// "no such path" rather than "no such file".
CORE_COLD bool directory_is_missing(const char* name) {
  constexpr int capacity = 256;
  char directory[capacity];
  int slash = -1;
  for (int i = 0; name[i] != '\0' && i < capacity - 1; ++i) {
    if (name[i] == '/') slash = i;
  }
  if (slash < 0) return false;  // the current directory
  if (slash == 0) return false;  // the root
  for (int i = 0; i < slash; ++i) directory[i] = name[i];
  directory[slash] = '\0';
  struct stat status {};
  if (retrying([&] { return stat(directory, &status); }) != 0) {
    return errno == ENOENT || errno == ENOTDIR;
  }
  return !S_ISDIR(status.st_mode);
}

// The errno values with a number of the tools' own; the rest pass through
// (unmapped_system_number). A table rather than a switch: its jump table
// would sit with the data that every run reads.
struct Mapping {
  uint16_t error;
  ErrorNumber number;
};
constexpr Mapping mappings[] = {
    {ENOTDIR, error_no_such_path},         {ENAMETOOLONG, error_no_such_path},
    {ELOOP, error_no_such_path},           {EMFILE, error_too_many_open_files},
    {ENFILE, error_too_many_open_files},   {EACCES, error_access_denied},
    {EPERM, error_access_denied},          {EISDIR, error_access_denied},
    {ETXTBSY, error_access_denied},        {EBADF, error_invalid_handle},
    {EEXIST, error_file_exists},           {ENOSPC, error_medium_full},
    {EDQUOT, error_medium_full},           {EFBIG, error_medium_full},
    {EROFS, error_write_protected},        {ENXIO, error_drive_not_ready},
    {ENODEV, error_drive_not_ready},
};

// errno into the tools' one numbering.
CORE_COLD ErrorNumber map_errno(int error, Doing doing, const char* name = nullptr) {
  if (error == 0) return 0;
  if (error == ENOENT) {
    return name != nullptr && directory_is_missing(name) ? error_no_such_path : error_no_such_file;
  }
  if (error == EIO) {
    return doing == Doing::reading   ? error_read_fault
           : doing == Doing::writing ? error_write_fault
                                     : error_general_failure;
  }
  for (const Mapping& mapping : mappings) {
    if (mapping.error == error) return mapping.number;
  }
  return unmapped_system_number(static_cast<unsigned>(error));
}

// Without O_CLOEXEC: the programs start no other program for a descriptor
// to leak into, and musl makes the flag an fcntl call of its own.
int open_retrying(const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int lstat_retrying(const char* name, struct stat* status) {
  return retrying([=] { return lstat(name, status); });
}
int stat_retrying(const char* name, struct stat* status) {
  return retrying([=] { return stat(name, status); });
}
int fstat_retrying(int fd, struct stat* status) {
  return retrying([=] { return fstat(fd, status); });
}
int unlink_retrying(const char* name) {
  return retrying([=] { return unlink(name); });
}
int rename_retrying(const char* from, const char* to) {
  return retrying([=] { return rename(from, to); });
}

ErrorNumber opened(int fd, const char* name, Handle* handle) {
  if (fd < 0) return map_errno(errno, Doing::other, name);
  *handle = fd;
  return 0;
}

Span<const char* const> tail;

void on_interrupt(int) {
  // The user break ends the run at once: exit code 255, no message.
  _exit(255);
}

// The signals that a user or a job scheduler sends to end a run.
sigset_t break_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

bool breaks_held = false;

// The file beside a name that is to take its place (name_beside); empty
// when there is none.
constexpr int beside_capacity = 128;
char beside_name[beside_capacity];

// Could a new file take `name`'s place where creating `name` would have
// worked? A directory and a read-only file refuse as they would refuse a
// create; a link is replaced itself, and its target stays as it was.
ErrorNumber may_replace(const char* name) {
  struct stat status {};
  if (lstat_retrying(name, &status) != 0) return 0;  // missing: the create tells
  if (S_ISDIR(status.st_mode)) return error_access_denied;
  if (S_ISREG(status.st_mode) && access(name, W_OK) != 0) return map_errno(errno, Doing::other);
  return 0;
}

CORE_COLD FileIdentity identity_of(const struct stat& status) {
  FileIdentity identity;
  identity.device = static_cast<uint64_t>(status.st_dev);
  identity.file = static_cast<uint64_t>(status.st_ino);
  identity.written_ns = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 +
                        status.st_mtim.tv_nsec;
  identity.owner = static_cast<uint32_t>(status.st_uid);
  identity.is_regular = S_ISREG(status.st_mode);
  return identity;
}

// Does every run that may share this file get its lock from one lock
// table, this kernel's (file_system_kind.h)? Where statfs tells no kind,
// a block device of this machine says so.
bool is_local_file_system(int fd, const struct stat& status) {
  const bool on_block_device = major(status.st_dev) != 0;
#if defined(__linux__)
  struct statfs system {};
  if (retrying([&] { return fstatfs(fd, &system); }) != 0) return false;
  return is_local_file_system_kind(on_block_device,
                                   static_cast<uint32_t>(static_cast<unsigned long>(system.f_type)));
#else
  (void)fd;
  (void)on_block_device;
  return true;
#endif
}

// What "/proc/PID/stat" tells of a running process: whether it has ended
// and waits for its parent (a zombie), and when it started, from 1970;
// none of it where there is no /proc.
struct ProcessState {
  bool is_zombie = false;
  int64_t started_ns = 0;  // 0: unknown
};

// The time since boot that the start times count from, as this clock
// tells; the process's start is given in clock ticks of it.
CORE_COLD int64_t boot_time_ns() {
  timespec now{};
  timespec since_boot{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0) {
    return 0;
  }
  constexpr int64_t second = 1000000000;
  return (now.tv_sec - since_boot.tv_sec) * second + (now.tv_nsec - since_boot.tv_nsec);
}

// The file holds the id, the name in parentheses, and after the last ")"
// the fields from the state on; the start time is the 20th of those.
CORE_COLD ProcessState state_of(unsigned long process) {
  ProcessState state;
  char path[32] = "/proc/";
  int length = 6 + put_decimal(process, path + 6);
  for (const char* rest = "/stat"; *rest != '\0'; ++rest) path[length++] = *rest;
  path[length] = '\0';
  const int fd = open_retrying(path, O_RDONLY);
  if (fd < 0) return state;
  char stat_line[1024];
  ssize_t read_count;
  do {
    read_count = ::read(fd, stat_line, sizeof stat_line);
  } while (read_count < 0 && errno == EINTR);
  ::close(fd);
  int close_paren = -1;
  for (ssize_t i = 0; i < read_count; ++i) {
    if (stat_line[i] == ')') close_paren = static_cast<int>(i);
  }
  if (close_paren < 0 || close_paren + 2 >= read_count) return state;
  const char kind = stat_line[close_paren + 2];
  state.is_zombie = kind == 'Z' || kind == 'X';
  int field = 1;  // the state
  int at = close_paren + 2;
  while (at < read_count && field < 20) {
    if (stat_line[at++] == ' ') ++field;
  }
  uint64_t ticks = 0;
  int digits = 0;
  for (; at < read_count && stat_line[at] >= '0' && stat_line[at] <= '9'; ++at, ++digits) {
    ticks = ticks * 10 + static_cast<uint64_t>(stat_line[at] - '0');
  }
  const long per_second = sysconf(_SC_CLK_TCK);
  const int64_t boot = boot_time_ns();
  if (digits == 0 || digits > 18 || per_second <= 0 || boot == 0) return state;
  state.started_ns = boot + static_cast<int64_t>(ticks) * (1000000000 / per_second);
  return state;
}

class PosixPlatform final : public Platform {
 public:
  ErrorNumber open_read(const char* name, Handle* handle) override {
    int fd = open_retrying(name, O_RDONLY);
    if (fd < 0) return map_errno(errno, Doing::other, name);
    // POSIX opens a directory for reading; a directory is not a file here.
    struct stat status {};
    if (fstat_retrying(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
      ::close(fd);
      return 5;
    }
    *handle = fd;
    return 0;
  }

  ErrorNumber open_read_write(const char* name, Handle* handle) override {
    return opened(open_retrying(name, O_RDWR), name, handle);
  }

  CORE_COLD ErrorNumber open_appending(const char* name, Handle* handle) override {
    return opened(open_retrying(name, O_RDWR | O_APPEND), name, handle);
  }

  ErrorNumber create(const char* name, Handle* handle) override {
    return opened(open_retrying(name, O_WRONLY | O_CREAT | O_TRUNC, 0666), name, handle);
  }

  // O_EXCL alone fails on a link already; O_NOFOLLOW says so once more. A
  // network file system's client may answer EACCES or EPERM rather than
  // EEXIST where the server has the name and the client's cache does not
  // yet (sshfs): where the name exists then, it is taken, not refused; where
  // it is gone again by the look (its holder removed it just then), the
  // create is made again, a few times, before the refusal counts.
  ErrorNumber create_new(const char* name, Handle* handle) override {
    constexpr int tries = 4;
    int fd = -1;
    for (int attempt = 1;; ++attempt) {
      fd = open_retrying(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
      if (fd >= 0 || (errno != EACCES && errno != EPERM)) break;
      const int refused = errno;
      struct stat status {};
      if (lstat_retrying(name, &status) == 0) return error_file_exists;
      errno = refused;
      if (attempt == tries) break;
    }
    return opened(fd, name, handle);
  }

  ErrorNumber create_beside(const char* name, Handle* handle) override {
    if (ErrorNumber refused = may_replace(name)) return refused;
    name_beside(name, static_cast<unsigned long>(getpid()), beside_name, beside_capacity);
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL;
    int fd = open_retrying(beside_name, flags, 0666);
    // A run of the same process id that was killed left its file behind.
    if (fd < 0 && errno == EEXIST && unlink_retrying(beside_name) == 0) {
      fd = open_retrying(beside_name, flags, 0666);
    }
    if (fd < 0) {
      const int error = errno;
      beside_name[0] = '\0';
      return map_errno(error, Doing::other, name);
    }
    *handle = fd;
    return 0;
  }

  ErrorNumber put_beside_in_place(const char* name) override {
    if (rename_retrying(beside_name, name) != 0) {
      const ErrorNumber failed = map_errno(errno, Doing::writing, name);
      discard_beside();
      return failed;
    }
    beside_name[0] = '\0';
    return 0;
  }

  // An open file is removed all the same; its data go with its last handle.
  void discard_beside() override {
    if (beside_name[0] == '\0') return;
    (void)unlink_retrying(beside_name);
    beside_name[0] = '\0';
  }

  ErrorNumber lock_exclusive(Handle handle) override {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;  // start 0, length 0: the whole file
    int result;
    do {
      result = fcntl(static_cast<int>(handle), F_SETLKW, &lock);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : map_errno(errno, Doing::other);
  }

  // The name is looked at through links, as the open followed them.
  SharedFileFacts shared_file_facts(Handle handle, const char* name) override {
    SharedFileFacts facts;
    struct stat status {};
    if (fstat_retrying(static_cast<int>(handle), &status) != 0) return facts;
    facts.is_device = S_ISCHR(status.st_mode);
    facts.is_local = is_local_file_system(static_cast<int>(handle), status);
    struct stat named {};
    facts.is_named = name[0] == '\0' || (stat_retrying(name, &named) == 0 &&
                                         named.st_dev == status.st_dev &&
                                         named.st_ino == status.st_ino);
    return facts;
  }

  bool names_device(const char* name) override {
    struct stat status {};
    return stat_retrying(name, &status) == 0 && S_ISCHR(status.st_mode);
  }

  CORE_COLD ErrorNumber identify(Handle handle, FileIdentity* identity) override {
    struct stat status {};
    if (fstat_retrying(static_cast<int>(handle), &status) != 0) return map_errno(errno, Doing::other);
    *identity = identity_of(status);
    return 0;
  }

  CORE_COLD ErrorNumber identify_name(const char* name, FileIdentity* identity) override {
    struct stat status {};
    if (lstat_retrying(name, &status) != 0) return map_errno(errno, Doing::other, name);
    *identity = identity_of(status);
    return 0;
  }

  CORE_COLD uint32_t owner_of(const char* name, uint32_t fallback) override {
    struct stat status {};
    return stat_retrying(name, &status) == 0 ? static_cast<uint32_t>(status.st_uid) : fallback;
  }

  CORE_COLD uint32_t user_id() override { return static_cast<uint32_t>(getuid()); }

  CORE_COLD ErrorNumber flush(Handle handle) override {
    return retrying([&] { return fsync(static_cast<int>(handle)); }) == 0
               ? 0
               : map_errno(errno, Doing::writing);
  }

  // Looked at by name first, so that nothing but a regular file is opened:
  // a device may act on an open. The open follows no link and waits for no
  // writer of a pipe put there in between.
  CORE_COLD ErrorNumber look_at(const char* name, FileIdentity* identity, char* bytes,
                                int capacity, int* length) override {
    *length = 0;
    struct stat status {};
    if (lstat_retrying(name, &status) != 0) return map_errno(errno, Doing::other, name);
    if (!S_ISREG(status.st_mode)) return error_access_denied;
    *identity = identity_of(status);
    const int fd = open_retrying(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      if (errno == ENOENT) return error_no_such_file;
      if (errno == ELOOP) return error_access_denied;
      return 0;  // another user's, unreadable: judged by its identity alone
    }
    ErrorNumber result = 0;
    // A network file system's client (sshfs) may look at the open file by
    // its name: gone meanwhile, it is gone, not something no run makes.
    if (fstat_retrying(fd, &status) != 0) {
      result = errno == ENOENT ? error_no_such_file : error_access_denied;
    } else if (!S_ISREG(status.st_mode)) {
      result = error_access_denied;
    } else {
      *identity = identity_of(status);
      ssize_t count;
      do {
        count = ::read(fd, bytes, static_cast<size_t>(capacity));
      } while (count < 0 && errno == EINTR);
      if (count > 0) *length = static_cast<int>(count);
    }
    ::close(fd);
    return result;
  }

  // POSIX removes by name only: the look and the removal are two calls, and
  // a file that takes the name between them would go instead.
  CORE_COLD ErrorNumber remove_if_same(const char* name, const FileIdentity& identity) override {
    struct stat status {};
    if (lstat_retrying(name, &status) != 0) return map_errno(errno, Doing::other, name);
    if (!is_same_file(identity_of(status), identity)) return error_file_exists;
    if (unlink_retrying(name) != 0) return map_errno(errno, Doing::other, name);
    return 0;
  }

  // rename replaces a link at `to` itself, never its target.
  CORE_COLD ErrorNumber move_over(const char* from, const char* to) override {
    return rename_retrying(from, to) == 0 ? 0 : map_errno(errno, Doing::other, to);
  }

  // A process that ended but whose parent has not yet asked how is still
  // there for kill: on Linux its state in /proc tells that it is a zombie.
  // A process started after that time has an id that the one meant had
  // before it ended.
  CORE_COLD bool process_is_gone(unsigned long process, int64_t since_ns) override {
    if (process == 0 || process > 0x7fffffffUL) return false;
    if (kill(static_cast<pid_t>(process), 0) != 0) return errno == ESRCH;
    const ProcessState state = state_of(process);
    return state.is_zombie || (since_ns != 0 && state.started_ns > since_ns);
  }

  // The number of the pid namespace's file, the same for every process of
  // the namespace and kept as long as the process: looked at once.
  CORE_COLD uint64_t process_namespace() override {
    if (!knows_namespace_) {
      struct stat status {};
      namespace_ = stat_retrying("/proc/self/ns/pid", &status) == 0
                       ? static_cast<uint64_t>(status.st_ino)
                       : uint64_t{0};
      knows_namespace_ = true;
    }
    return namespace_;
  }

  CORE_COLD unsigned long process_id() override { return static_cast<unsigned long>(getpid()); }

  CORE_COLD int host_name(char* buffer, int capacity) override {
    constexpr int host_capacity = 256;
    char host[host_capacity + 1] = {};
    if (gethostname(host, host_capacity) != 0) return 0;
    int length = 0;
    while (length < capacity && host[length] != '\0') {
      buffer[length] = host[length];
      ++length;
    }
    return length;
  }

  CORE_COLD void pause(int milliseconds) override {
    timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    // A signal that is taken and returned from cuts the pause short.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }

  ErrorNumber read(Handle handle, void* buffer, uint32_t size,
                   uint32_t* done) override {
    ssize_t count;
    do {
      count = ::read(static_cast<int>(handle), buffer, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0) return map_errno(errno, Doing::reading);
    *done = static_cast<uint32_t>(count);
    return 0;
  }

  ErrorNumber write(Handle handle, const void* buffer, uint32_t size,
                    uint32_t* done) override {
    ssize_t count;
    do {
      count = ::write(static_cast<int>(handle), buffer, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0) return map_errno(errno, Doing::writing);
    *done = static_cast<uint32_t>(count);
    return 0;
  }

  // pwrite on a descriptor opened with O_APPEND writes at the end on Linux,
  // and a FUSE file system (sshfs) may hold its own handle on the server
  // open for appending whatever the flags say now: the file is opened once
  // more for writing alone, through the descriptor, so that it is this very
  // file. Where there is no /proc, the flag goes for the one write.
  CORE_COLD ErrorNumber write_at(Handle handle, int64_t at, const void* buffer, uint32_t size,
                                 uint32_t* done) override {
    char path[40] = "/proc/self/fd/";
    int length = 14 + put_decimal(static_cast<unsigned long>(handle), path + 14);
    path[length] = '\0';
    int fd = open_retrying(path, O_WRONLY | O_NOCTTY);
    const bool own = fd >= 0;
    int flags = 0;
    if (!own) {
      fd = static_cast<int>(handle);
      flags = fcntl(fd, F_GETFL);
      if (flags < 0) return map_errno(errno, Doing::other);
      if ((flags & O_APPEND) != 0 && fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0) {
        return map_errno(errno, Doing::other);
      }
    }
    ssize_t count;
    do {
      count = ::pwrite(fd, buffer, size, static_cast<off_t>(at));
    } while (count < 0 && errno == EINTR);
    const int error = errno;
    if (own) {
      ::close(fd);
    } else if ((flags & O_APPEND) != 0) {
      (void)fcntl(fd, F_SETFL, flags);
    }
    if (count < 0) return map_errno(error, Doing::writing);
    *done = static_cast<uint32_t>(count);
    return 0;
  }

  ErrorNumber seek(Handle handle, int64_t offset, SeekFrom from,
                   int64_t* position) override {
    off_t at = lseek(static_cast<int>(handle), offset, from == SeekFrom::end ? SEEK_END : SEEK_SET);
    if (at < 0 && errno == ESPIPE) at = 0;
    if (at < 0) return map_errno(errno, Doing::other);
    *position = at;
    return 0;
  }

  ErrorNumber set_length(Handle handle, int64_t length) override {
    int result;
    do {
      result = ftruncate(static_cast<int>(handle), length);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : map_errno(errno, Doing::writing);
  }

  bool is_character_device(Handle handle) override {
    struct stat status {};
    return fstat_retrying(static_cast<int>(handle), &status) == 0 && S_ISCHR(status.st_mode);
  }

  ErrorNumber close(Handle handle) override {
    // A close interrupted by a signal has released the descriptor on Linux;
    // retrying could close another one.
    if (::close(static_cast<int>(handle)) == 0 || errno == EINTR) return 0;
    return map_errno(errno, Doing::writing);
  }

  void hold_breaks() override {
    const sigset_t signals = break_signals();
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) == 0) breaks_held = true;
  }

  // A pending SIGINT ends the run with 255 in its handler; SIGTERM and
  // SIGHUP end it as they would have.
  void release_breaks() override {
    if (!breaks_held) return;
    breaks_held = false;
    const sigset_t signals = break_signals();
    sigprocmask(SIG_UNBLOCK, &signals, nullptr);
  }

  Handle standard_input() override { return STDIN_FILENO; }
  Handle standard_output() override { return STDOUT_FILENO; }
  bool is_standard_handle(Handle handle) override { return handle >= 0 && handle <= 2; }

  Span<const char* const> command_tail() override { return tail; }

  CORE_COLD int program_path(char* buffer, int capacity) override {
    ssize_t length = readlink("/proc/self/exe", buffer, static_cast<size_t>(capacity));
    return length < 0 ? 0 : static_cast<int>(length);
  }

  void install_handlers() override {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    // A closed standard output must not change the exit code: the write
    // fails with EPIPE instead of killing the process.
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
    // A file grown beyond the process's size limit fails to write with
    // EFBIG (medium full) instead of killing the process.
    sigaction(SIGXFSZ, &action, nullptr);
  }

  // The process ends right after this; the handlers go with it, and putting
  // the old ones back would only open a window for a break to kill the run
  // with another exit code. The same rule holds on Windows.
  void remove_handlers() override {}

  // POSIX has no break key that asks only to be noted.
  bool take_break_flag() override { return false; }
  void show_break_mark() override {}

  CORE_COLD void write_standard_output(const char* bytes, int length) override {
    while (length > 0) {
      ssize_t count = ::write(STDOUT_FILENO, bytes, static_cast<size_t>(length));
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return;
      bytes += count;
      length -= static_cast<int>(count);
    }
  }

  [[noreturn]] void exit_process(uint8_t code) override { _exit(code); }

 private:
  bool knows_namespace_ = false;
  uint64_t namespace_ = 0;
};

PosixPlatform native;

}  // namespace

Platform& native_platform() { return native; }

// A standard handle that the caller closed would be the next file opened,
// and the stop message would land in it: each closed one is taken by the
// null device first, lowest first, so each open lands on its own number.
void fill_closed_standard_handles() {
  struct pollfd handles[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (poll(handles, 3, 0) < 0) return;
  for (const struct pollfd& handle : handles) {
    if ((handle.revents & POLLNVAL) != 0) (void)open_retrying("/dev/null", O_RDWR);
  }
}

void start_platform(int argc, char** argv) {
  fill_closed_standard_handles();
  if (argc > 1) tail = Span<const char* const>(argv + 1, static_cast<size_t>(argc - 1));
}

}  // namespace core
