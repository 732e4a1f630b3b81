#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "corerun/run_system.h"

namespace core {
namespace {

// The kernel's directory entries, read as they come: opendir would take
// its buffer from the heap.
struct Entry64 {
  uint64_t inode;
  int64_t next;
  unsigned short length;
  unsigned char type;
  char name[1];
};

ErrorNumber number_of(int error) {
  if (error == ENOENT || error == ENOTDIR) return error_no_such_path;
  if (error == EACCES || error == EPERM) return error_access_denied;
  if (error == EMFILE || error == ENFILE) return error_too_many_open_files;
  if (error == ENOSPC || error == EDQUOT) return error_medium_full;
  if (error == EROFS) return error_write_protected;
  return error == EIO ? error_read_fault : error_general_failure;
}

// An open of a file made where there is none (0666 less the umask),
// again while a signal cuts it short.
int open_retrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// What the signals have told; a handler sets them, nothing else.
volatile sig_atomic_t stop_number;
volatile sig_atomic_t drain_number;

extern "C" void on_stop(int number) {
  if (stop_number == 0) stop_number = number;
}
extern "C" void on_drain(int) { drain_number = 1; }

// In a started program before its exec, in the runner's memory (vfork):
// only calls that change nothing in it.
[[noreturn]] void become(const ProgramStart& start) {
  if (start.directory != nullptr && ::chdir(start.directory) != 0) ::_exit(126);
  const Handle wanted[3] = {start.input, start.output, start.error};
  int handles[3];
  for (int i = 0; i < 3; ++i) {
    handles[i] = static_cast<int>(wanted[i]);
    if (wanted[i] == no_handle) handles[i] = ::open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
    // Out of the way of the standard numbers, so that no dup2 below
    // overwrites a handle still to be placed.
    if (handles[i] >= 0 && handles[i] <= 2) handles[i] = ::fcntl(handles[i], F_DUPFD, 3);
  }
  for (int i = 0; i < 3; ++i) {
    if (wanted[i] == keep_handle) continue;
    if (handles[i] < 0 || ::dup2(handles[i], i) < 0) ::_exit(126);
  }
  // The runner ignores a closed pipe and a file too large, and takes the
  // stop signals; a program gets the defaults, and then the signals that
  // came meanwhile.
  const int signals[] = {SIGPIPE, SIGXFSZ, SIGHUP, SIGINT, SIGTERM, SIGUSR1};
  for (const int number : signals) ::signal(number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
  {
    for (int handle = 3; handle < 1024; ++handle) ::close(handle);
  }
  ::execv(start.path, const_cast<char* const*>(start.arguments));
  const char message[] = "corerun: a program could not be started: ";
  (void)!::write(2, message, sizeof message - 1);
  size_t length = 0;
  while (start.path[length] != '\0') ++length;
  (void)!::write(2, start.path, length);
  (void)!::write(2, "\n", 1);
  ::_exit(127);
}

}  // namespace

ErrorNumber list_directory(const char* path, NameVisitor visit, void* context) {
  const int directory = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return number_of(errno);
  alignas(8) char buffer[32768];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, directory, buffer, sizeof buffer);
    if (got < 0) {
      const int error = errno;
      ::close(directory);
      return number_of(error);
    }
    if (got == 0) break;
    for (long at = 0; at < got;) {
      const Entry64* entry = reinterpret_cast<const Entry64*>(buffer + at);
      at += entry->length;
      const Text name(entry->name);
      if (name == Text(".") || name == Text("..")) continue;
      visit(context, name);
    }
  }
  ::close(directory);
  return 0;
}

ErrorNumber make_directory(const char* path) {
  if (::mkdir(path, 0777) == 0) return 0;
  const int error = errno;
  struct stat status;
  if (error == EEXIST && ::stat(path, &status) == 0 && S_ISDIR(status.st_mode)) return 0;
  return number_of(error);
}

ErrorNumber open_for_adding(const char* path, Handle* handle) {
  const int fd = open_retrying(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC);
  if (fd < 0) return number_of(errno);
  *handle = fd;
  return 0;
}

bool file_is_there(const char* path) {
  struct stat status;
  return ::lstat(path, &status) == 0;
}

ErrorNumber touch_file(const char* path, int64_t* seconds) {
  const int fd = open_retrying(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return number_of(errno);
  struct stat status;
  const bool done = ::futimens(fd, nullptr) == 0 && ::fstat(fd, &status) == 0;
  const int error = errno;
  ::close(fd);
  if (!done) return number_of(error);
  *seconds = status.st_mtime;
  return 0;
}

ErrorNumber change_time(const char* path, int64_t* seconds) {
  struct stat status;
  if (::stat(path, &status) != 0) return number_of(errno);
  *seconds = status.st_mtime;
  return 0;
}

ErrorNumber remove_file(const char* path) {
  if (::unlink(path) == 0 || errno == ENOENT) return 0;
  return number_of(errno);
}

// vfork: the runner's pages are not copied for a program that replaces
// them at once, a fork's cost a start. The signals wait meanwhile, so that
// no handler of the runner runs in the child, which shares its memory.
ErrorNumber start_program_process(const ProgramStart& start, long* process) {
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &before);
  const pid_t child = ::vfork();
  if (child == 0) become(start);
  const int error = errno;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (child < 0) return number_of(error);
  *process = child;
  return 0;
}

bool wait_process(long process, int* code) {
  int status = 0;
  if (::waitpid(static_cast<pid_t>(process), &status, 0) < 0) {
    if (errno == EINTR) return false;
    // Never ours, or waited for already: as a program that could not run.
    *code = 127;
    return true;
  }
  *code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return true;
}

void end_process(long process) { ::kill(static_cast<pid_t>(process), SIGTERM); }

ErrorNumber make_pipe(Handle* read_end, Handle* write_end) {
  int ends[2];
  if (::pipe(ends) != 0) return number_of(errno);
  *read_end = ends[0];
  *write_end = ends[1];
  return 0;
}

bool wait_readable(const Handle* handles, bool* ready, int count, int milliseconds) {
  struct pollfd polled[4];
  int used = 0;
  for (int i = 0; i < count && used < 4; ++i) {
    ready[i] = false;
    if (handles[i] == no_handle) continue;
    polled[used].fd = static_cast<int>(handles[i]);
    polled[used].events = POLLIN;
    polled[used].revents = 0;
    ++used;
  }
  if (::poll(polled, static_cast<nfds_t>(used), milliseconds) <= 0) return false;
  for (int i = 0, at = 0; i < count && at < used; ++i) {
    if (handles[i] == no_handle) continue;
    ready[i] = polled[at++].revents != 0;
  }
  return true;
}

bool find_program(Text name, char* path, int capacity) {
  const char* directories = ::getenv("PATH");
  if (directories == nullptr) directories = "/usr/local/bin:/usr/bin:/bin";
  for (const char* at = directories;; ++at) {
    const char* end = at;
    while (*end != '\0' && *end != ':') ++end;
    // An empty entry is the directory the runner works in.
    const Text directory = end == at ? Text(".") : Text(at, static_cast<size_t>(end - at));
    if (directory.size() + 1 + name.size() + 1 <= static_cast<size_t>(capacity)) {
      size_t length = 0;
      for (const char c : directory) path[length++] = c;
      path[length++] = '/';
      for (const char c : name) path[length++] = c;
      path[length] = '\0';
      struct stat status;
      if (::stat(path, &status) == 0 && S_ISREG(status.st_mode) && ::access(path, X_OK) == 0) {
        return true;
      }
    }
    if (*end == '\0') return false;
    at = end;
  }
}

void watch_signals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // Without SA_RESTART: a wait comes back at once to say so.
  action.sa_handler = on_stop;
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  action.sa_handler = on_drain;
  sigaction(SIGUSR1, &action, nullptr);
}

int stop_signal() { return stop_number; }
bool drain_asked() { return drain_number != 0; }

int64_t clock_centiseconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 100 + now.tv_nsec / 10000000;
}

void write_standard_error(Text bytes) {
  const char* at = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t done = ::write(2, at, left);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    at += done;
    left -= static_cast<size_t>(done);
  }
}

}  // namespace core
