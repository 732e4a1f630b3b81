#!/bin/sh
# progress.sh [SECONDS]: in the run directory, how far a run is: the cells
# recorded in all shards' list files against the cells of cells.txt, and,
# counted again after SECONDS (default 10), how fast they go and about when
# the run ends at that speed. SECONDS 0 counts once. Works the same for a
# run on Slurm and on one machine; where squeue is on PATH and this run
# directory has tasks in Slurm (jobs tagged --comment=corebat-run:DIR by
# submit.sh, DIR the run directory's pwd -P), a second line gives their
# states as squeue names them, a pending one with its reason:
#   progress: Slurm tasks of this run directory: 3 pending (PartitionConfig), 1 running
# progress.sh --every SECONDS: a line every SECONDS, until every cell is
# recorded (demo.sh shows its run so).
# progress.sh --wait [SECONDS]: a line every SECONDS (default 10) while a
# task of this run directory is pending, running, completing, configuring
# or suspended in Slurm; then the final count.
#
# Exit code 0; with --wait, 0 when every cell is recorded and 1 when not;
# 2 on bad input (not a run directory, SECONDS not a number).
set -eu
export LC_ALL=C
usage="usage: progress.sh [SECONDS] | progress.sh --every SECONDS | progress.sh --wait [SECONDS]"
mode=once
case ${1:-} in
  --every) mode=every; shift ;;
  --wait) mode=wait; shift ;;
esac
wait_for=${1:-10}
case $wait_for in ''|*[!0-9]*) echo "$usage" >&2; exit 2 ;; esac
[ "$mode" = once ] || [ "$wait_for" -gt 0 ] || { echo "progress.sh: --$mode needs SECONDS above 0" >&2; exit 2; }
[ -s cells.txt ] || { echo "progress.sh: no cells.txt here: not a run directory of gen.sh" >&2; exit 2; }
total=$(wc -l < cells.txt)
tag=corebat-run:$(pwd -P)

# A torn last record is not a record: count the CR LF ends.
recorded() { cat s[0-9][0-9][0-9]/cells.ass 2>/dev/null | tr -cd '\r' | wc -c; }
# One line: RECORDED, and the rate over SECONDS when there are two counts.
line() {  # RECORDED [EARLIER SECONDS]
  awk -v done="$1" -v total="$total" -v earlier="${2:-}" -v seconds="${3:-}" -v now="$(date +%s)" 'BEGIN {
    line = sprintf("progress: %d of %d cells recorded (%.1f %%)", done, total, 100 * done / total)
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
# The states of this run directory's tasks in Slurm ("3 pending
# (PartitionConfig), 1 running"); nothing when it has none or no Slurm answers.
slurm_tasks() {
  command -v squeue >/dev/null 2>&1 || return 0
  squeue -h -r -n cells -t PENDING,RUNNING,COMPLETING,CONFIGURING,SUSPENDED -o '%T|%r|%k' 2>/dev/null |
    awk -v tag="|$tag" 'substr($0, length($0) - length(tag) + 1) == tag {
      split($0, f, "|")
      state = tolower(f[1]); if (f[1] == "PENDING") state = state " (" f[2] ")"
      if (!(state in count)) order[++states] = state
      count[state]++
    }
    END { for (k = 1; k <= states; k++) printf "%s%d %s", (k > 1 ? ", " : ""), count[order[k]], order[k] }' || true
}
slurm_line() {  # TASKS
  [ -z "$1" ] || echo "progress: Slurm tasks of this run directory: $1"
}

count=$(recorded)
case $mode in
  wait)
    tasks=$(slurm_tasks)
    while [ -n "$tasks" ]; do
      line "$count"
      slurm_line "$tasks"
      sleep "$wait_for"
      count=$(recorded)
      tasks=$(slurm_tasks)
    done
    line "$count"
    [ "$count" -ge "$total" ] || exit 1
    exit 0 ;;
  *)
    if [ "$wait_for" -eq 0 ] || [ "$count" -ge "$total" ]; then
      line "$count"
    else
      while :; do
        sleep "$wait_for"
        earlier=$count
        count=$(recorded)
        line "$count" "$earlier" "$wait_for"
        [ "$mode" = every ] && [ "$count" -lt "$total" ] || break
      done
    fi
    slurm_line "$(slurm_tasks)" ;;
esac
