/* peak_rss COMMAND...: runs COMMAND and prints the peak resident set of its
   own program image in kilobytes (VmHWM, read as the process exits) and the
   page faults it took, minor and major, from its exec to its exit.

   The rusage a parent gets from wait4 counts the memory and the faults of
   the process before its exec too, which is the parent's copy and larger
   than a small program's own; stopping the process at its exec and at its
   exit and reading its status shows only what the exec'd program touched. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

/* /proc/PID/NAME of the child, open for reading, or NULL. */
static FILE* open_proc(pid_t child, const char* name) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/%s", (int)child, name);
  return fopen(path, "r");
}

static long read_peak_kb(pid_t child) {
  FILE* status = open_proc(child, "status");
  if (status == NULL) return -1;
  char line[256];
  long peak = -1;
  while (fgets(line, sizeof line, status) != NULL) {
    if (strncmp(line, "VmHWM:", 6) == 0) peak = atol(line + 6);
  }
  fclose(status);
  return peak;
}

/* Minor plus major faults of the process so far (/proc/PID/stat fields 10
   and 12, counted after the command name, which may hold blanks). */
static long read_faults(pid_t child) {
  FILE* stat = open_proc(child, "stat");
  if (stat == NULL) return -1;
  char line[1024];
  const char* fields = fgets(line, sizeof line, stat) != NULL ? strrchr(line, ')') : NULL;
  fclose(stat);
  long minor = -1;
  long major = -1;
  if (fields == NULL ||
      sscanf(fields, ") %*c %*d %*d %*d %*d %*d %*u %ld %*u %ld", &minor, &major) != 2) {
    return -1;
  }
  return minor + major;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: peak_rss COMMAND...\n");
    return 2;
  }
  pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, NULL, NULL);
    raise(SIGSTOP);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  long peak = -1;
  waitpid(child, &status, 0);  // stopped before the exec
  long faults_at_exec = -1;
  long faults = -1;
  ptrace(PTRACE_SETOPTIONS, child, NULL, (void*)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC));
  ptrace(PTRACE_CONT, child, NULL, NULL);
  for (;;) {
    if (waitpid(child, &status, 0) < 0) return 2;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    int signal_to_pass = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
      faults_at_exec = read_faults(child);  // the new image, not yet run
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      peak = read_peak_kb(child);  // still alive, its memory still there
      faults = read_faults(child);
    } else if (WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP) {
      signal_to_pass = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, child, NULL, (void*)(long)signal_to_pass);
  }
  const int measured = peak >= 0 && faults_at_exec >= 0 && faults >= faults_at_exec;
  printf("%ld %ld\n", peak, measured ? faults - faults_at_exec : -1);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && measured ? 0 : 1;
}
