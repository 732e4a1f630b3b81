// The platform on POSIX systems: plain file descriptors and signals.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/platform.h"

namespace core {
namespace {

enum class Doing { reading, writing, other };

// Is the directory that should hold `name` missing? Then a missing file is
// "no such path" rather than "no such file".
bool directory_is_missing(const char* name) {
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
  if (stat(directory, &status) != 0) return errno == ENOENT || errno == ENOTDIR;
  return !S_ISDIR(status.st_mode);
}

// errno into the tools' one numbering.
ErrorNumber map_errno(int error, Doing doing, const char* name = nullptr) {
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
      return name != nullptr && directory_is_missing(name) ? 3 : 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return 5;
    case EBADF:
      return 6;
    case EEXIST:
      return error_file_exists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return 101;
    case EROFS:
      return 150;  // write-protected medium
    case ENXIO:
    case ENODEV:
      return 152;  // drive not ready
    case EIO:
      return doing == Doing::reading ? 161 : doing == Doing::writing ? 160 : 162;
    default:
      return static_cast<ErrorNumber>(error);
  }
}

int open_retrying(const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ErrorNumber opened(int fd, const char* name, Handle* handle) {
  if (fd < 0) return map_errno(errno, Doing::other, name);
  *handle = fd;
  return 0;
}

std::span<const char* const> tail;

void on_interrupt(int) {
  // The user break ends the run at once: exit code 255, no message.
  _exit(255);
}

class PosixPlatform final : public Platform {
 public:
  ErrorNumber open_read(const char* name, Handle* handle) override {
    int fd = open_retrying(name, O_RDONLY);
    if (fd < 0) return map_errno(errno, Doing::other, name);
    // POSIX opens a directory for reading; a directory is not a file here.
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
      ::close(fd);
      return 5;
    }
    *handle = fd;
    return 0;
  }

  ErrorNumber open_read_write(const char* name, Handle* handle) override {
    return opened(open_retrying(name, O_RDWR), name, handle);
  }

  ErrorNumber create(const char* name, Handle* handle) override {
    return opened(open_retrying(name, O_WRONLY | O_CREAT | O_TRUNC, 0666), name, handle);
  }

  ErrorNumber create_new(const char* name, Handle* handle) override {
    return opened(open_retrying(name, O_RDWR | O_CREAT | O_EXCL, 0666), name, handle);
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

  ErrorNumber read(Handle handle, void* buffer, std::uint32_t size,
                   std::uint32_t* done) override {
    ssize_t count;
    do {
      count = ::read(static_cast<int>(handle), buffer, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0) return map_errno(errno, Doing::reading);
    *done = static_cast<std::uint32_t>(count);
    return 0;
  }

  ErrorNumber write(Handle handle, const void* buffer, std::uint32_t size,
                    std::uint32_t* done) override {
    ssize_t count;
    do {
      count = ::write(static_cast<int>(handle), buffer, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0) return map_errno(errno, Doing::writing);
    *done = static_cast<std::uint32_t>(count);
    return 0;
  }

  ErrorNumber seek(Handle handle, std::int64_t offset, SeekFrom from,
                   std::int64_t* position) override {
    off_t at = lseek(static_cast<int>(handle), offset, from == SeekFrom::end ? SEEK_END : SEEK_SET);
    if (at < 0 && errno == ESPIPE) at = 0;
    if (at < 0) return map_errno(errno, Doing::other);
    *position = at;
    return 0;
  }

  ErrorNumber cut_here(Handle handle) override {
    int fd = static_cast<int>(handle);
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0) return map_errno(errno, Doing::other);
    int result;
    do {
      result = ftruncate(fd, at);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : map_errno(errno, Doing::writing);
  }

  bool is_character_device(Handle handle) override {
    struct stat status {};
    return fstat(static_cast<int>(handle), &status) == 0 && S_ISCHR(status.st_mode);
  }

  ErrorNumber close(Handle handle) override {
    // A close interrupted by a signal has released the descriptor on Linux;
    // retrying could close another one.
    if (::close(static_cast<int>(handle)) == 0 || errno == EINTR) return 0;
    return map_errno(errno, Doing::writing);
  }

  Handle standard_input() override { return STDIN_FILENO; }
  Handle standard_output() override { return STDOUT_FILENO; }
  bool is_standard_handle(Handle handle) override { return handle >= 0 && handle <= 2; }

  std::span<const char* const> command_tail() override { return tail; }

  int program_path(char* buffer, int capacity) override {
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
  }

  // The process ends right after this; the handlers go with it, and putting
  // the old ones back would only open a window for a break to kill the run
  // with another exit code.
  void remove_handlers() override {}

  // POSIX has no break key that asks only to be noted.
  bool take_break_flag() override { return false; }
  void show_break_mark() override {}

  void write_standard_output(const char* bytes, int length) override {
    while (length > 0) {
      ssize_t count = ::write(STDOUT_FILENO, bytes, static_cast<size_t>(length));
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return;
      bytes += count;
      length -= static_cast<int>(count);
    }
  }

  [[noreturn]] void exit_process(std::uint8_t code) override { _exit(code); }
};

PosixPlatform native;

}  // namespace

Platform& native_platform() { return native; }

void start_platform(int argc, char** argv) {
  if (argc > 1) tail = std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1));
}

}  // namespace core
