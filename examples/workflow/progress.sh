#!/bin/sh
# progress.sh [SECONDS]: in the run directory, how far a run is: the cells
# recorded in all shards' list files against the cells of cells.txt, and,
# counted again after SECONDS (default 10), how fast they go and about when
# the run ends at that speed. SECONDS 0 counts once. Works the same for a
# run on Slurm and on one machine; where squeue is on PATH and this user has
# tasks of job name cells, a second line gives their states.
# progress.sh --every SECONDS: a line every SECONDS, until every cell is
# recorded (demo.sh shows its run so).
set -eu
export LC_ALL=C
every=0
if [ "${1:-}" = --every ]; then every=1; shift; fi
wait_for=${1:-10}
case $wait_for in ''|*[!0-9]*) echo "usage: progress.sh [SECONDS] | progress.sh --every SECONDS" >&2; exit 2 ;; esac
[ "$every" -eq 0 ] || [ "$wait_for" -gt 0 ] || { echo "progress.sh: --every needs SECONDS above 0" >&2; exit 2; }
[ -s cells.txt ] || { echo "progress.sh: no cells.txt here: not a run directory of gen.sh" >&2; exit 2; }
total=$(wc -l < cells.txt)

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
count=$(recorded)
if [ "$wait_for" -eq 0 ] || [ "$count" -ge "$total" ]; then
  line "$count"
else
  while :; do
    sleep "$wait_for"
    earlier=$count
    count=$(recorded)
    line "$count" "$earlier" "$wait_for"
    [ "$every" -eq 1 ] && [ "$count" -lt "$total" ] || break
  done
fi
if command -v squeue >/dev/null 2>&1; then
  tasks=$(squeue -h -u "$(id -un)" -n cells -r -o %T 2>/dev/null | sort | uniq -c | awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $1, tolower($2) }')
  [ -z "$tasks" ] || echo "progress: Slurm tasks of job name cells: $tasks"
fi
