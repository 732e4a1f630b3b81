// Running corelock's command on POSIX systems: fork, exec and waitpid.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "common/cold.h"
#include "corelock/command.h"

namespace core {
namespace {

// In the new process, before its program: every signal works as the
// system starts a program with it. The break signals are held in this
// process while the command runs, and SIGPIPE and SIGXFSZ ignored, which
// the command would otherwise inherit.
void reset_signals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  constexpr int signals[] = {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGCHLD};
  for (int signal : signals) sigaction(signal, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

int exit_code_of(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

CORE_COLD CommandEnd refused(CommandStart start, int error) {
  CommandEnd end;
  end.start = start;
  end.system_error = error;
  return end;
}

}  // namespace

CommandEnd run_command(const char* const* arguments, int interval_ms, void (*on_interval)()) {
  // The child's end is kept for waitpid, and wakes the wait below, only
  // where SIGCHLD is not ignored; held, it waits for sigtimedwait.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGCHLD, &action, nullptr);
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child_ended, nullptr);

  // The child tells through this pipe why its program did not start; a
  // program that starts closes it unwritten.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return refused(CommandStart::no_process, errno);
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return refused(CommandStart::no_process, error);
  }
  if (child == 0) {
    close(report[0]);
    reset_signals();
    execvp(arguments[0], const_cast<char* const*>(arguments));
    const int error = errno;
    (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }
  close(report[1]);
  int error = 0;
  ssize_t count;
  do {
    count = read(report[0], &error, sizeof error);
  } while (count < 0 && errno == EINTR);
  close(report[0]);

  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) return refused(CommandStart::no_process, errno);
    const timespec interval{interval_ms / 1000, (interval_ms % 1000) * 1000000L};
    if (sigtimedwait(&child_ended, nullptr, &interval) < 0 && errno == EAGAIN) on_interval();
  }
  if (count == static_cast<ssize_t>(sizeof error)) {
    return refused(error == ENOENT || error == ENOTDIR ? CommandStart::not_found
                                                       : CommandStart::not_runnable,
                   error);
  }
  CommandEnd end;
  end.start = CommandStart::ran;
  end.exit_code = exit_code_of(status);
  return end;
}

CORE_COLD Text system_error_text(int system_error) {
  switch (system_error) {
    case ENOENT: return "no such file";
    case ENOTDIR: return "a directory of its path is none";
    case EACCES: return "permission denied";
    case ENOEXEC: return "not a program the system can run";
    case E2BIG: return "arguments too long";
    case EAGAIN: return "too many processes";
    case ENOMEM: return "out of memory";
    default: return "a system error";
  }
}

CORE_COLD void write_error_line(Text line) {
  char bytes[512];
  size_t length = 0;
  for (; length < line.size() && length < sizeof bytes - 1; ++length) bytes[length] = line[length];
  bytes[length++] = '\n';
  const char* rest = bytes;
  while (length > 0) {
    const ssize_t count = write(STDERR_FILENO, rest, length);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    rest += count;
    length -= static_cast<size_t>(count);
  }
}

}  // namespace core
