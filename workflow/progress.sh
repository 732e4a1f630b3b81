#!/bin/sh
# progress.sh [SECONDS]: in the run directory, how far a run is: the cells
# recorded in all shards' list files against the cells of cells.txt, and,
# counted again after SECONDS (default 10), how fast they go and about when
# the run ends at that speed, and how many cells without a record failed
# in their last attempt. SECONDS 0 counts once. Works the same for a
# run on Slurm and on one machine; where squeue is on PATH and this run
# directory has tasks in Slurm (jobs tagged --comment=corebat-run:DIR by
# submit.sh, DIR the run directory's pwd -P), a second line gives their
# states as squeue names them, a pending one with its reason:
#   progress: Slurm tasks of this run directory: 3 pending (PartitionConfig), 1 running
# then a line for what stalls them, with the command that frees it: held
# tasks (JobHeldUser, JobHeldAdmin, launch failed requeued held ...),
# requeued ones waiting for their BeginTime (they start by themselves), and
# each down, drained or draining node of their partitions (sinfo):
#   progress: held in Slurm: 12_3 12_7 (launch failed requeued held): they run only after scontrol release 12_3,12_7
#   progress: node n2 is drained (Reason: Duplicate jobid): it takes no task until scontrol update nodename=n2 state=resume
# progress.sh --every SECONDS: a line every SECONDS, until every cell is
# recorded (demo.sh shows its run so).
# progress.sh --wait [SECONDS]: a line every SECONDS (default 10) while a
# task of this run directory is pending, running, completing, configuring
# or suspended in Slurm, but not while every one left is held (only a user
# frees it); then the final count and the run's account (corerun summary:
# cells recorded, failed and left, attempts, cell time and wall time, and
# the cell logs, a task's attempt each, with failed attempts), and where
# Slurm keeps accounting (sacct), its tasks by state, the failed ones with
# their node and exit code, and their time:
#   progress: sacct: job 2, 12 tasks: 8 COMPLETED, 4 FAILED (2_1 FAILED 1:0 on n2, ...); 0:03:10 of task time, 0:14:02 of CPU time
#
# Exit code 0; with --wait, 0 when every cell is recorded and 1 when not
# (so also when it stops at held tasks); 2 on bad input (not a run
# directory, SECONDS not a number).
set -eu
export LC_ALL=C
usage="usage: progress.sh [SECONDS] | progress.sh --every SECONDS | progress.sh --wait [SECONDS]"
mode=once
case ${1:-} in
  --every) mode=every; shift ;;
  --wait) mode='wait'; shift ;;
esac
wait_for=${1:-10}
case $wait_for in ''|*[!0-9]*) echo "$usage" >&2; exit 2 ;; esac
[ "$mode" = once ] || [ "$wait_for" -gt 0 ] || { echo "progress.sh: --$mode needs SECONDS above 0" >&2; exit 2; }
[ -s cells.txt ] || { echo "progress.sh: no cells.txt here: not a run directory of gen.sh" >&2; exit 2; }
# The cells the run has been asked for so far (corerun scope): a trial of
# the first N counts to N.
total=$("${CORERUN:-corerun}" scope)
tag=corebat-run:$(pwd -P)

# The records of every shard, by the record rule of corerun (corerun(1)),
# and the cells without one whose last attempt failed (the fifth figure of
# corerun to-run, by the cell-log rule): count and failing.
tally() {
  count=$("${CORERUN:-corerun}" recorded --count)
  failing=$("${CORERUN:-corerun}" to-run /dev/null | awk '{ print $5 }')
}
# One line: RECORDED, and the rate over SECONDS when there are two counts.
line() {  # RECORDED [EARLIER SECONDS]
  awk -v done="$1" -v total="$total" -v earlier="${2:-}" -v seconds="${3:-}" -v now="$(date +%s)" \
    -v failing="${failing:-0}" 'BEGIN {
    line = sprintf("progress: %d of %d cells recorded (%.1f %%)", done, total, 100 * done / total)
    if (failing > 0) line = line sprintf(", %d failed so far (check.sh gives their reasons)", failing)
    if (done >= total) line = line ", all done"
    else if (earlier == "") line = line
    else if (done == earlier) line = line sprintf(", none in the last %.0f s", seconds)
    else {
      rate = (done - earlier) / seconds
      left = int((total - done) / rate + 0.5)
      line = line sprintf(", %.0f cells/s, about %d s left (ends about %s)", rate, left, "@" (now + left))
    }
    print line
  }' | while IFS= read -r text; do
    case $text in
      *"(ends about @"*) at=${text##*@}; at=${at%)}; echo "${text%@*}$(date -d "@$at" +%H:%M:%S))" ;;
      *) echo "$text" ;;
    esac
  done
}
# This run directory's tasks in Slurm, a line each: ID|STATE|REASON|PARTITION
# (ID as JOB_TASK); nothing when it has none or no Slurm answers.
slurm_rows() {
  command -v squeue >/dev/null 2>&1 || return 0
  squeue -h -r -n cells -t PENDING,RUNNING,COMPLETING,CONFIGURING,SUSPENDED -o '%i|%T|%r|%P|%k' 2>/dev/null |
    awk -v tag="|$tag" 'substr($0, length($0) - length(tag) + 1) == tag { print substr($0, 1, length($0) - length(tag)) }' || true
}
# A row of a task that runs only when someone releases it (awk, on ROWS).
# shellcheck disable=SC2016 # an awk pattern: its $2 and $3 are awk's fields
held='$2 == "PENDING" && $3 ~ /^JobHeld|^JobHold|held/'
# Every task left is held: waiting frees none of them.
all_held() {  # ROWS
  printf '%s\n' "$1" | awk -F '|' "!($held) { free = 1 } END { exit free ? 1 : 0 }"
}
# The states line of the tasks ("3 pending (PartitionConfig), 1 running"),
# a line for each reason of held tasks and one for those waiting for their
# BeginTime, then a line for each node of their partitions that takes none.
slurm_lines() {  # ROWS
  [ -n "$1" ] || return 0
  printf '%s\n' "$1" | awk -F '|' '
    function ids(list) { s = list; sub(/^ /, "", s); return s }
    function they(list, one, many) { return index(ids(list), " ") ? many : one }
    {
      state = tolower($2); if ($2 == "PENDING") state = state " (" $3 ")"
      if (!(state in count)) order[++states] = state
      count[state]++
      if ('"$held"') {
        if (!($3 in group)) reasons[++groups] = $3
        group[$3] = group[$3] " " $1
      } else if ($2 == "PENDING" && $3 == "BeginTime") begin = begin " " $1
    }
    END {
      printf "progress: Slurm tasks of this run directory: "
      for (k = 1; k <= states; k++) printf "%s%d %s", (k > 1 ? ", " : ""), count[order[k]], order[k]
      print ""
      for (k = 1; k <= groups; k++) {
        list = group[reasons[k]]; release = ids(list); gsub(/ /, ",", release)
        printf "progress: held in Slurm: %s (%s): %s only after scontrol release %s%s\n", ids(list), reasons[k],
          they(list, "it runs", "they run"), release, (reasons[k] == "JobHeldAdmin" ? " by a Slurm administrator" : "")
      }
      if (begin != "") printf "progress: requeued in Slurm: %s (BeginTime): %s within about 2 minutes\n", ids(begin),
        they(begin, "it starts by itself", "they start by themselves")
    }'
  command -v sinfo >/dev/null 2>&1 || return 0
  partitions=$(printf '%s\n' "$1" | awk -F '|' '{ n = split($4, p, ","); for (k = 1; k <= n; k++) if (!seen[p[k]]++) list = list (list == "" ? "" : ",") p[k] } END { print list }')
  sinfo -h -N ${partitions:+-p "$partitions"} -o '%N|%T|%E' 2>/dev/null | awk -F '|' '
    !seen[$1]++ {
      state = tolower($2); sub(/[^a-z]+$/, "", state)  # flags such as * (not responding)
      if (state != "down" && state != "drained" && state != "draining") next
      reason = substr($0, length($1) + length($2) + 3)
      printf "progress: node %s is %s%s: it takes no task until scontrol update nodename=%s state=resume\n", $1, state,
        (reason == "" || reason == "none" ? "" : " (Reason: " reason ")"), $1
    }' || true
}

# The run's tasks as Slurm's accounting keeps them (sacct), where it does:
# the jobs that the cell logs name (logs/JOB_TASK.ATTEMPT.cells). One line:
# the tasks by their states, the failed ones with their node and exit code,
# and their time and CPU time in all.
accounting() {
  command -v sacct > /dev/null 2>&1 || return 0
  jobs=$(for log in logs/*.cells; do printf '%s\n' "${log#logs/}"; done |
    sed -n 's/^\([0-9][0-9]*\)_[0-9][0-9]*\.[0-9][0-9]*\.cells$/\1/p' | sort -un | paste -sd, -)
  [ -n "$jobs" ] || return 0
  if ! rows=$(sacct -n -P -X -j "$jobs" -o JobID,State,ExitCode,Elapsed,TotalCPU,NodeList 2>/dev/null); then
    echo "progress: sacct: no Slurm accounting here; the account above is the cell logs'"
    return 0
  fi
  printf '%s\n' "$rows" | awk -F '|' -v jobs="$jobs" '
    function seconds(t,   days, part, n, i, s) {
      days = 0
      if (t ~ /-/) { days = substr(t, 1, index(t, "-") - 1); t = substr(t, index(t, "-") + 1) }
      n = split(t, part, ":"); s = 0
      for (i = 1; i <= n; i++) s = s * 60 + part[i]
      return days * 86400 + s
    }
    function clock(s) { return sprintf("%d:%02d:%02d", int(s / 3600), int(s % 3600 / 60), int(s % 60)) }
    NF >= 6 {
      tasks++
      state = $2; sub(/ .*/, "", state)
      if (!(state in count)) order[++states] = state
      count[state]++
      wall += seconds($4); cpu += seconds($5)
      if (state != "COMPLETED" && state != "RUNNING" && state != "PENDING" && ++failed <= 10) {
        which = which (which == "" ? "" : ", ") $1 " " state " " $3 " on " $6
      }
    }
    END {
      if (!tasks) exit
      line = sprintf("progress: sacct: job %s, %d tasks:", jobs, tasks)
      for (k = 1; k <= states; k++) line = line (k > 1 ? "," : "") " " count[order[k]] " " order[k]
      if (failed) line = line " (" which (failed > 10 ? ", ..." : "") ")"
      print line "; " clock(wall) " of task time, " clock(cpu) " of CPU time"
    }'
}

tally
case $mode in
  wait)
    rows=$(slurm_rows)
    while [ -n "$rows" ]; do
      if all_held "$rows"; then slurm_lines "$rows"; break; fi
      line "$count"
      slurm_lines "$rows"
      sleep "$wait_for"
      tally
      rows=$(slurm_rows)
    done
    line "$count"
    # The run's account at its end (corerun summary), and Slurm's.
    "${CORERUN:-corerun}" summary || :
    accounting
    [ "$count" -ge "$total" ] || exit 1
    exit 0 ;;
  *)
    if [ "$wait_for" -eq 0 ] || [ "$count" -ge "$total" ]; then
      line "$count"
    else
      while :; do
        sleep "$wait_for"
        earlier=$count
        tally
        line "$count" "$earlier" "$wait_for"
        # shellcheck disable=SC2015 # two tests: stop unless both hold
        [ "$mode" = every ] && [ "$count" -lt "$total" ] || break
      done
    fi
    slurm_lines "$(slurm_rows)" ;;
esac
