/* peak_rss COMMAND...: runs COMMAND and prints the peak resident set of its
   own program image in kilobytes (VmHWM, read as the process exits).

   The rusage a parent gets from wait4 counts the memory of the process
   before its exec too, which is the parent's copy and larger than a small
   program's own; stopping the process at its exit and reading its status
   shows only what the exec'd program touched. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

static long read_peak_kb(pid_t child) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)child);
  FILE* status = fopen(path, "r");
  if (status == NULL) return -1;
  char line[256];
  long peak = -1;
  while (fgets(line, sizeof line, status) != NULL) {
    if (strncmp(line, "VmHWM:", 6) == 0) peak = atol(line + 6);
  }
  fclose(status);
  return peak;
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
  ptrace(PTRACE_SETOPTIONS, child, NULL, (void*)(long)PTRACE_O_TRACEEXIT);
  ptrace(PTRACE_CONT, child, NULL, NULL);
  for (;;) {
    if (waitpid(child, &status, 0) < 0) return 2;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    int signal_to_pass = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      peak = read_peak_kb(child);  // still alive, its memory still there
    } else if (WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP) {
      signal_to_pass = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, child, NULL, (void*)(long)signal_to_pass);
  }
  printf("%ld\n", peak);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && peak >= 0 ? 0 : 1;
}
