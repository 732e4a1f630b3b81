/* Spawn-and-wait driver: runs two commands alternately and compares them.

   spawn_pair ROUNDS RUNS -- A-COMMAND... -- B-COMMAND...

   Each round runs A and B RUNS times each, alternating A, B, A, B, ..., so
   both see the same machine load. Every "{}" in an argument becomes the run's
   number (00000, 00001, ...), so each run gets its own input. A run is timed
   from the spawn to the end of the wait. Prints one line:

   median-ratio a-microseconds b-microseconds a-peak-kb b-peak-kb failures

   the median over the rounds of (time of A's runs / time of B's runs), the
   mean time of one run of each, the largest peak resident set of a run of
   each, and the number of runs that did not exit with 0. */
#define _GNU_SOURCE
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { max_words = 32, word_capacity = 256 };

struct Command {
  int count;
  char* words[max_words];
  char expanded[max_words][word_capacity];
  char* argv[max_words + 1];
  double seconds;
  long peak_kb;
};

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* Replaces every "{}" in the command's words by the run number. */
static void expand(struct Command* command, long run) {
  char number[24];
  snprintf(number, sizeof number, "%05ld", run);
  for (int i = 0; i < command->count; ++i) {
    const char* from = command->words[i];
    char* to = command->expanded[i];
    char* end = to + word_capacity - 1;
    while (*from != '\0' && to < end) {
      if (from[0] == '{' && from[1] == '}') {
        for (const char* digit = number; *digit != '\0' && to < end; ++digit) *to++ = *digit;
        from += 2;
      } else {
        *to++ = *from++;
      }
    }
    *to = '\0';
    command->argv[i] = command->expanded[i];
  }
  command->argv[command->count] = NULL;
}

/* One spawn and wait; gives 0 when the run exited with 0. */
static int run_once(struct Command* command, long run) {
  expand(command, run);
  double start = now();
  pid_t child;
  if (posix_spawnp(&child, command->argv[0], NULL, NULL, command->argv, environ) != 0) return 1;
  int status = 0;
  struct rusage usage;
  while (wait4(child, &status, 0, &usage) < 0) {
  }
  command->seconds += now() - start;
  if (usage.ru_maxrss > command->peak_kb) command->peak_kb = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

static int compare_doubles(const void* a, const void* b) {
  double x = *(const double*)a;
  double y = *(const double*)b;
  return (x > y) - (x < y);
}

/* Splits "-- A... -- B..." into the two commands. */
static int parse_commands(int argc, char** argv, struct Command* a, struct Command* b) {
  struct Command* current = NULL;
  for (int i = 3; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      current = current == NULL ? a : b;
      continue;
    }
    if (current == NULL || current->count == max_words) return 0;
    current->words[current->count++] = argv[i];
  }
  return a->count > 0 && b->count > 0;
}

int main(int argc, char** argv) {
  static struct Command a;
  static struct Command b;
  if (argc < 7 || strcmp(argv[3], "--") != 0 || !parse_commands(argc, argv, &a, &b)) {
    fprintf(stderr, "usage: spawn_pair ROUNDS RUNS -- A-COMMAND... -- B-COMMAND...\n");
    return 2;
  }
  const long rounds = atol(argv[1]);
  const long runs = atol(argv[2]);
  if (rounds < 1 || rounds > 1000 || runs < 1) {
    fprintf(stderr, "spawn_pair: ROUNDS is 1 to 1000, RUNS at least 1\n");
    return 2;
  }
  double ratios[1000];
  double total_a = 0;
  double total_b = 0;
  long failures = 0;
  for (long round = 0; round < rounds; ++round) {
    a.seconds = 0;
    b.seconds = 0;
    for (long i = 0; i < runs; ++i) {
      long run = round * runs + i;
      failures += run_once(&a, run);
      failures += run_once(&b, run);
    }
    ratios[round] = a.seconds / b.seconds;
    total_a += a.seconds;
    total_b += b.seconds;
  }
  qsort(ratios, (size_t)rounds, sizeof ratios[0], compare_doubles);
  double median = rounds % 2 == 1 ? ratios[rounds / 2]
                                  : (ratios[rounds / 2 - 1] + ratios[rounds / 2]) / 2;
  double count = (double)(rounds * runs);
  printf("%.3f %.1f %.1f %ld %ld %ld\n", median, total_a / count * 1e6, total_b / count * 1e6,
         a.peak_kb, b.peak_kb, failures);
  return failures == 0 ? 0 : 1;
}
