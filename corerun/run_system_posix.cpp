#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
  return error == EIO ? error_read_fault : error_general_failure;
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
