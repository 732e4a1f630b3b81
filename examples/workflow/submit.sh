#!/bin/sh
# submit.sh N [SBATCH-OPTIONS...]: submits the first N cells of the run
# directory (cells.txt) as one Slurm job array of cells.sbatch, in chunks.
# submit.sh --failed [SBATCH-OPTIONS...]: submits only the cells of
# cells.txt that have no record in their shard's list file.
#
# Run it in the run directory: gen.sh's cells and cells.txt, with copies of
# cell.sh and cells.sbatch. The options go on to sbatch after submit.sh's
# own (--partition, --account, --qos, --time, --cpus-per-task, --export ...),
# so a --time or --cpus-per-task of the user's wins.
#
# The plan, on standard error:
#   - CPUs per task: --cpus-per-task of the options, else the smallest CPU
#     count of a node in the partition (sinfo): a task takes a node's CPUs
#     and runs one cell on each at a time.
#   - Chunk: CELLS_PER_TASK cells when that is set, else 2,000 cells per CPU
#     of a task (about a minute at 30 ms a cell), so that each task runs long
#     against the second or so that Slurm needs to start it.
#   - Tasks: the cells over the chunk, at most MaxArraySize (an array's
#     indices lie below it), a tenth of MaxJobCount (every task counts as a
#     job) and 1,000; above that the chunk grows. Both limits come from
#     scontrol show config. A chunk of more than one shard (500 cells) is
#     made of whole shards, so that each shard's list file has one writer
#     (not so for --failed, whose cells lie anywhere).
#   - Time limit: a second per cell on each CPU of the task, plus 10 minutes.
# Standard output: the job id, and nothing else.
#
# Exit code 0 when the job is submitted (or, with --failed, when no cell is
# left to run); 2 on bad input (no cells here, N not a number or more than
# the cells, no Slurm on PATH), with nothing submitted; else sbatch's.
set -eu
usage="usage: submit.sh N [SBATCH-OPTIONS...] | submit.sh --failed [SBATCH-OPTIONS...]"
bad() { echo "submit.sh: $1" >&2; exit 2; }

case ${1:-} in
  --failed) n= ;;
  '') bad "$usage" ;;
  *[!0-9]*) bad "N must be a number of cells, not '$1' ($usage)" ;;
  *) n=$1; [ "$n" -ge 1 ] || bad "N must be at least 1" ;;
esac
shift
[ -s cells.txt ] || bad "no cells here ($PWD has no cells.txt): run gen.sh N in the run directory first"
[ -x cell.sh ] && [ -f cells.sbatch ] || bad "copy cell.sh and cells.sbatch into the run directory first"
for tool in sbatch scontrol sinfo; do
  command -v "$tool" >/dev/null || bad "$tool is not on PATH: no Slurm here (module load slurm?)"
done
export LC_ALL=C

# CPUs per task: the options' --cpus-per-task, else a node's CPUs.
cpus= partition= previous=
for option in "$@"; do
  case $previous in
    -c|--cpus-per-task) cpus=$option ;;
    -p|--partition) partition=$option ;;
  esac
  case $option in
    --cpus-per-task=*) cpus=${option#*=} ;;
    -c?*) cpus=${option#-c} ;;
    --partition=*) partition=${option#*=} ;;
    -p?*) partition=${option#-p} ;;
  esac
  previous=$option
done
if [ -z "$cpus" ]; then
  if [ -n "$partition" ]; then
    cpus=$(sinfo -h -p "${partition%%,*}" -o '%c' | sort -n | head -n 1)
  else
    cpus=$(sinfo -h -o '%P %c' | awk '$1 ~ /\*$/ { print $2 }' | sort -n | head -n 1)
  fi
fi
case $cpus in ''|*[!0-9]*|0) bad "cannot tell the CPUs of a node (sinfo gave '$cpus'); give --cpus-per-task" ;; esac

config=$(scontrol show config) || bad "scontrol show config failed: no Slurm controller answers"
limit() { echo "$config" | awk -v key="$1" '$1 == key { print $3 }'; }
max_array=$(limit MaxArraySize)
max_jobs=$(limit MaxJobCount)
case $max_array in ''|*[!0-9]*) max_array=1001 ;; esac
case $max_jobs in ''|*[!0-9]*) max_jobs=10000 ;; esac
max_tasks=$((max_jobs / 10))
[ "$max_tasks" -le "$max_array" ] || max_tasks=$max_array
[ "$max_tasks" -le 1000 ] || max_tasks=1000
[ "$max_tasks" -ge 1 ] || max_tasks=1

# The cells of this submission.
mkdir -p logs lists
total=$(wc -l < cells.txt)
if [ -n "$n" ]; then
  [ "$n" -le "$total" ] || bad "N is $n, but cells.txt lists $total cells"
  if [ "$n" -eq "$total" ]; then
    list=cells.txt
  else
    list=lists/first-$n.txt
    head -n "$n" cells.txt > "$list"
  fi
else
  list=lists/failed-$(date -u +%Y%m%dT%H%M%SZ)-$$.txt
  # Every record of each shard's list file, then the cells without one.
  awk '
    { shard = $0; sub(/\/.*/, "", shard) }
    !(shard in read) {
      read[shard] = 1; file = shard "/cells.ass"
      while ((getline line < file) > 0) { split(line, field, ","); recorded[shard "/" field[1]] = 1 }
      close(file)
    }
    !($0 in recorded)' cells.txt > "$list"
  n=$(wc -l < "$list")
  if [ "$n" -eq 0 ]; then
    rm -f "$list"
    echo "submit.sh: every cell of cells.txt has its record; nothing submitted" >&2
    exit 0
  fi
fi

chunk=${CELLS_PER_TASK:-$((2000 * cpus))}
case $chunk in ''|*[!0-9]*|0) bad "CELLS_PER_TASK must be a number above 0" ;; esac
if [ "$(((n + chunk - 1) / chunk))" -gt "$max_tasks" ]; then
  chunk=$(((n + max_tasks - 1) / max_tasks))
fi
# Over cells.txt, a chunk of whole shards: each shard's list file is then
# written by one task, on one node.
if [ "$list" = "${list#lists/failed-}" ]; then
  shard=$(awk -F/ 'NR == 1 { first = $1 } $1 == first { count++ } END { print count }' cells.txt)
  [ "$chunk" -le "$shard" ] || chunk=$(((chunk + shard - 1) / shard * shard))
fi
tasks=$(((n + chunk - 1) / chunk))
minutes=$(((chunk + cpus - 1) / cpus / 60 + 1 + 10))

echo "submit.sh: $n cells of $list in $tasks task(s) of up to $chunk cells, $cpus CPUs each, --time=$minutes (MaxArraySize $max_array, MaxJobCount $max_jobs: at most $max_tasks tasks)" >&2
job=$(sbatch --parsable --array=0-$((tasks - 1)) --cpus-per-task="$cpus" --time="$minutes" "$@" cells.sbatch "$list" "$chunk")
echo "${job%%;*}"
